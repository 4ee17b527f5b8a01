/*
 * Shows a symbol from Symbols in a fixed frame × frame square that ignores the mouse, with an
 * optional smaller badge symbol drawn over one of its corners.
 */
#include "toolbar/kit/SymbolView.h"

#include "toolbar/kit/Symbols.h"

#include <QPainter>

namespace corvessa {

SymbolView::SymbolView(const QString& symbol, double points, const QColor& colour, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_points(points)
    , m_colour(colour)
    , m_painter(Symbols::painter(symbol, points))
{
    setFixedSize(frame, frame);
    // Clicks fall through to the widget below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setBadge(const QString& symbol, double points, const QColor& colour)
{
    m_badge = symbol;
    m_badgePoints = points;
    m_badgeColour = colour;
    // An empty symbol removes the badge: its painter is cleared and paintEvent skips it.
    m_badgePainter = symbol.isEmpty() ? IconTile::IconPainter() : Symbols::painter(symbol, points);
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The main symbol is laid out in the whole widget rect.
    m_painter(painter, QRectF(rect()), m_colour);
    if (m_badgePainter) {
        // Over the bottom-trailing corner (the right, or the left right to
        // left), pushed 2 pt outwards.
        const double x = isRightToLeft() ? -2 : width() - m_badgePoints + 2;
        const QRectF box(x, height() - m_badgePoints + 2, m_badgePoints, m_badgePoints);
        m_badgePainter(painter, box, m_badgeColour);
    }
}

} // namespace corvessa

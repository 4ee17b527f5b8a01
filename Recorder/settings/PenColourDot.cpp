/*
 * Paints one palette colour as a round button and records whether it is the chosen one; setChosen
 * repaints only when that flag actually changes.
 */
#include "settings/PenColourDot.h"

#include <QPainter>

namespace corvessa {

PenColourDot::PenColourDot(const QColor& colour, const QString& name, QWidget* parent)
    : QAbstractButton(parent)
    , m_colour(colour)
{
    setToolTip(name);
    setAccessibleName(name);
    // The fixed size is 34 points square, so the outermost ring at radius 12 + 5 = 17 just reaches
    // the edges.
    setFixedSize(sizeHint());
}

void PenColourDot::setChosen(bool chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    update();
}

void PenColourDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double r = diameter / 2.0;
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.25);
    p.setPen(QPen(edge, 1));
    p.setBrush(m_colour);
    p.drawEllipse(centre, r, r);
    // The ring sits at radius 15: solid and 2.5 wide when chosen, dashed and 1.5 wide when only
    // focused.
    if (m_chosen || hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), m_chosen ? 2.5 : 1.5,
                      m_chosen ? Qt::SolidLine : Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, r + 3, r + 3);
    }
    // When the dot is chosen and focused, the dotted ring at radius 17 shows focus without
    // replacing the chosen ring.
    if (m_chosen && hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.drawEllipse(centre, r + 5, r + 5);
    }
}

} // namespace corvessa

/*
 * Draws one selectable tile: a picture scaled into a fixed band at the top, its name centred
 * beneath, on a rounded plate. setChosen repaints only on a real change. Both size hints keep the
 * tile at least as wide as its name plus padding, and paintEvent elides the name when the tile is
 * given less width than that.
 */
#include "settings/CursorTile.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvessa {

namespace {

constexpr int kPictureHeight = 66;
constexpr int kPad = 10;
constexpr int kGap = 4;
constexpr double kRadius = 14;

} // namespace

CursorTile::CursorTile(const QImage& picture, const QString& name, QWidget* parent)
    : QAbstractButton(parent)
    , m_picture(picture)
{
    setText(name);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    QFont small = font();
    // The caption font is 80% of the inherited point size, and every metric below measures with
    // this smaller font.
    small.setPointSizeF(small.pointSizeF() * 0.8);
    setFont(small);
}

void CursorTile::setChosen(bool chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    update();
}

QSize CursorTile::sizeHint() const
{
    // The preferred size equals the minimum, so layouts size the tile from the larger of picture
    // and name.
    return minimumSizeHint();
}

QSize CursorTile::minimumSizeHint() const
{
    // The name's advance is rounded up and padded. For example, a name 57.3 wide needs 58 + 10 =
    // 68, so the width is max(86, 68) = 86. The height is 10 + 66 + 4 + 10 plus one text line.
    const int caption = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + kPad;
    return {std::max(kPictureHeight + 2 * kPad, caption), 2 * kPad + kPictureHeight + kGap + fontMetrics().height()};
}

QString CursorTile::shownCaption() const
{
    // The eliding width matches the caption rectangle drawn in paintEvent.
    return fontMetrics().elidedText(text(), Qt::ElideRight, width() - kPad);
}

void CursorTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = m_chosen ? accent : palette().color(QPalette::WindowText);
    fill.setAlphaF(m_chosen ? 0.2 : 0.06);
    // The inset is half the 1.5 pen, so the chosen and focus outlines stay inside the widget.
    const QRectF plate = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    p.setPen(m_chosen ? QPen(accent, 1.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(plate, kRadius, kRadius);
    if (hasFocus()) {
        p.setPen(QPen(accent, 1.5, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(plate, kRadius, kRadius);
    }

    if (!m_picture.isNull()) {
        // The picture keeps its aspect inside the tile width less both pads by 66 high. For
        // example, a 32×48 image in an 86-wide tile becomes 44×66, centred horizontally.
        const QSizeF fitted = QSizeF(m_picture.size()).scaled(QSizeF(width() - 2 * kPad, kPictureHeight),
                                                               Qt::KeepAspectRatio);
        p.drawImage(QRectF((width() - fitted.width()) / 2, kPad + (kPictureHeight - fitted.height()) / 2,
                           fitted.width(), fitted.height()),
                    m_picture);
    }
    QColor textColour = palette().color(QPalette::WindowText);
    textColour.setAlphaF(0.6);
    p.setPen(textColour);
    // The caption starts half a pad in and spans width minus one pad, so it is centred in the
    // tile.
    const QRect caption(kPad / 2, kPad + kPictureHeight + kGap, width() - kPad, fontMetrics().height());
    p.drawText(caption, Qt::AlignCenter, shownCaption());
}

} // namespace corvessa

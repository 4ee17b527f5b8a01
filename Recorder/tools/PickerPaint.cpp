/*
 * Paints the pieces that every picker overlay shares, using a QPainter in widget coordinates: a
 * dimming veil, a cleared hole, a coloured caption above a rectangle, and a centred instruction
 * pill. The functions keep no state between calls. The hole must be painted after the veil,
 * because it overwrites the veil's pixels. The label and pill functions wrap their pen, brush and
 * font changes in save/restore, so the caller's painter settings survive them.
 */
#include "tools/PickerPaint.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace corvessa {

namespace {

// Uses the default application font at the given point size in medium weight; label passes 13 and
// pill passes 15.
QFont textFont(double points)
{
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

void PickerPaint::veil(QPainter& painter, const QRect& view, const QPixmap& backdrop)
{
    if (!backdrop.isNull())
        painter.drawPixmap(view, backdrop);
    // The alpha is int(89.25), which is 89.
    painter.fillRect(view, QColor(0, 0, 0, int(0.35 * 255)));
}

void PickerPaint::hole(QPainter& painter, const QRect& view, const QRectF& hole, const QPixmap& backdrop)
{
    if (!backdrop.isNull()) {
        painter.save();
        // Clipping to the hole and then redrawing the whole backdrop at `view` keeps the
        // screenshot aligned pixel for pixel with what veil drew, and uncovers only the hole.
        painter.setClipRect(hole);
        painter.drawPixmap(view, backdrop);
        painter.restore();
        return;
    }
    // Source mode replaces the veil's pixels instead of blending over them, which could only
    // darken further.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(hole, QColor(0, 0, 0, 5));
    // Resets to the default mode rather than restoring, so the outline and label drawn next blend
    // normally.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void PickerPaint::label(QPainter& painter, const QRectF& target, const QString& text, const QColor& colour)
{
    const QString padded = QLatin1Char(' ') + text + QLatin1Char(' ');
    const QFont font = textFont(13);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(padded), metrics.height());
    // The box sits 6 points above the target and is 2 points taller than the text. With target top
    // 10 and text height 16, the top would be 10 - 6 - 18 = -14, so it is clamped to 4 and the
    // label overlaps the target instead.
    const QRectF box(target.left(), std::max(4.0, target.top() - 6 - (size.height() + 2)), size.width(),
                     size.height() + 2);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(box, 4, 4);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text starts 1 point down in the box, which centres it in the 2 extra points.
    painter.drawText(QRectF(box.left(), box.top() + 1, size.width(), size.height()), Qt::AlignLeft | Qt::AlignTop,
                     padded);
    painter.restore();
}

void PickerPaint::pill(QPainter& painter, double viewWidth, const QString& text)
{
    const QFont font = textFont(15);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    // The pill has 16 points of padding on each side and 7 above and below. For viewWidth 1920 and
    // text 400 x 18, the rect is left 744, top 32, width 432 and height 32.
    const QRectF pill(viewWidth / 2.0 - size.width() / 2 - 16, 64 - (size.height() + 14), size.width() + 32,
                      size.height() + 14);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(0.55 * 255)));
    painter.drawRoundedRect(pill, 10, 10);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text is offset by the same 16 and 7 points of padding.
    painter.drawText(QRectF(pill.left() + 16, pill.top() + 7, size.width(), size.height()), Qt::AlignLeft | Qt::AlignTop,
                     text);
    painter.restore();
}

} // namespace corvessa

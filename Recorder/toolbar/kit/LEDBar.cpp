/*
 * Draws a row of m_count round LEDs (clamped to 0…maxCount) as a level meter on top of MeterView's
 * state. The static litCount and holdIndex turn the shown level and the meter's hold into a number
 * of lit dots and one peak dot. dotLit combines the two, and dotColour and dotRect give each dot
 * its colour and place. Painting first draws a radial glow behind each lit dot, then every dot.
 */
#include "toolbar/kit/LEDBar.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace corvessa {

LEDBar::LEDBar(Meters& meters, bool isMic, bool muted, bool active, int count, QWidget* parent)
    : MeterView(meters, isMic, muted, active, parent)
    , m_count(std::clamp(count, 0, maxCount))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int LEDBar::litCount(double x, int count, bool active)
{
    // !(x > 0) also turns NaN into zero. E.g. count 10, x 0.23: ceil(2.3) = 3 dots lit; x above 1
    // stops at 10.
    if (!active || count <= 0 || !(x > 0))
        return 0;
    return int(std::min<double>(std::ceil(count * x), count));
}

int LEDBar::holdIndex(double hold, int count, bool active)
{
    if (!active || count <= 0 || !(hold > 0))
        return -1;
    // The peak is the last dot of its level, e.g. hold 0.23 with 10 dots gives ceil(2.3) − 1 = 2;
    // −1 means no hold dot, and a hold above 1 stops at the last dot.
    return int(std::min<double>(std::ceil(count * hold) - 1, count - 1));
}

bool LEDBar::dotLit(int i) const
{
    return i < litCount(shownLevel(), m_count, isActive()) || i == holdIndex(meter().hold, m_count, isActive());
}

QColor LEDBar::dotColour(int i) const
{
    if (!dotLit(i))
        return primary(isActive() ? 0.3 : 0.18);
    // A lit dot's colour comes from its own place, (i + 1) / count, so the last dot takes 1.0;
    // while muted every lit dot is orange.
    return isMuted() ? orange() : levelColour(double(i + 1) / m_count);
}

QRectF LEDBar::dotRect(int i) const
{
    // The level rises in the reading direction: from the right, right to left.
    const double x = i * (dotSize + dotSpacing);
    // Mirrored right to left, so dot 0 starts at the right edge.
    return QRectF(isRightToLeft() ? width() - x - dotSize : x, (height() - dotSize) / 2, dotSize, dotSize);
}

QSize LEDBar::sizeHint() const
{
    const double w = m_count > 0 ? m_count * dotSize + (m_count - 1) * dotSpacing : 0;
    return QSize(int(std::ceil(w)), int(dotSize));
}

void LEDBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    // Glows first, so a neighbour's glow never covers a dot.
    for (int i = 0; i < m_count; ++i) {
        if (!dotLit(i))
            continue;
        const QRectF dot = dotRect(i);
        const double outer = dotSize / 2 + glowRadius;
        QRadialGradient glow(dot.center(), outer);
        const QColor c = dotColour(i);
        glow.setColorAt(dotSize / 2 / outer, withOpacity(c, glowOpacity));
        glow.setColorAt(1, withOpacity(c, 0));
        p.setBrush(glow);
        p.drawEllipse(dot.center(), outer, outer);
    }
    for (int i = 0; i < m_count; ++i) {
        p.setBrush(dotColour(i));
        p.drawEllipse(dotRect(i));
    }
}

} // namespace corvessa

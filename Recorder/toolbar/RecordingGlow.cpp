/*
 * Draws a glow inside a rounded rectangle that fills the widget: a pulsing red one while running,
 * a still amber one while paused, and never takes mouse input. makeLayers renders the three
 * pictures once into images for the current size and pixel ratio; paintEvent only draws them, with
 * an opacity that follows a cosine pulse of the wall clock. The widget joins AnimationClock while
 * shown and running and leaves it when hidden or paused.
 */
#include "toolbar/RecordingGlow.h"

#include "toolbar/kit/AnimationClock.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <numbers>

namespace corvessa {

RecordingGlow::RecordingGlow(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void RecordingGlow::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    updateTimer();
    update();
}

double RecordingGlow::pulse(double t)
{
    // A cosine eased between 1 and 0: 1 at t = 0, 0 at half a period, back to 1 after a whole one;
    // using the wall clock keeps the phase continuous across frames.
    return 0.5 + 0.5 * std::cos(2 * std::numbers::pi * t / period);
}

void RecordingGlow::showEvent(QShowEvent*)
{
    // Showing and hiding both recompute from isVisible, so the clock is joined and left in one
    // place.
    updateTimer();
}

void RecordingGlow::hideEvent(QHideEvent*)
{
    updateTimer();
}

void RecordingGlow::updateTimer()
{
    // A paused glow stands still, so nothing needs redrawing.
    if (isVisible() && !m_paused)
        AnimationClock::join(this);
    else
        AnimationClock::leave(this);
}

void RecordingGlow::resizeEvent(QResizeEvent*)
{
    // Emptying the layers makes the next paint rebuild them at the new size.
    m_layers = {};
}

void RecordingGlow::makeLayers()
{
    const double dpr = devicePixelRatioF();
    // Rebuilt only when missing or when the pixel ratio has changed, as when the window moves to a
    // screen with another scale.
    if (!m_layers.wash.isNull() && m_layers.dpr == dpr)
        return;
    const QRectF r = rect();
    QPainterPath shape;
    shape.addRoundedRect(r, cornerRadius, cornerRadius);
    const QRectF inner = r.adjusted(0.5, 0.5, -0.5, -0.5);
    const auto layer = [&](const std::function<void(QPainter&)>& draw) {
        // Images at physical size with the ratio set, so they stay sharp while painting uses
        // logical coordinates; each is clipped to the rounded shape.
        QImage image(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(shape);
        draw(p);
        return image;
    };
    // The red wash at full strength: the pulse only scales its opacity. It
    // fades towards both ends: drawn, then kept by the horizontal mask.
    m_layers.wash = layer([&](QPainter& p) {
        const auto red = [](double opacity) { return QColor::fromRgbF(1.0f, 0.2f, 0.2f, float(opacity)); };
        QLinearGradient wash(r.topLeft(), r.bottomLeft());
        wash.setColorAt(0, red(1));
        wash.setColorAt(0.22, red(0.35));
        wash.setColorAt(0.5, red(0));
        wash.setColorAt(0.78, red(0.35));
        wash.setColorAt(1, red(1));
        p.fillRect(r, wash);
        QLinearGradient mask(r.topLeft(), r.topRight());
        mask.setColorAt(0, QColor(0, 0, 0, 0));
        mask.setColorAt(0.22, QColor::fromRgbF(0, 0, 0, 0.55f));
        mask.setColorAt(0.5, QColor(0, 0, 0, 255));
        mask.setColorAt(0.78, QColor::fromRgbF(0, 0, 0, 0.55f));
        mask.setColorAt(1, QColor(0, 0, 0, 0));
        // DestinationIn keeps the wash only where the mask has alpha: the bands at top and bottom
        // stay strong near the middle columns and vanish towards the left and right ends.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(r, mask);
    });
    m_layers.edge = layer([&](QPainter& p) {
        p.setPen(QPen(QColor::fromRgbF(1.0f, 0.3f, 0.3f), 1));
        // The half-pixel inset puts the 1 px line on whole pixels, inside the clip.
        p.drawRoundedRect(inner, cornerRadius, cornerRadius);
    });
    m_layers.amber = layer([&](QPainter& p) {
        const QColor amber = QColor::fromRgbF(1.0f, 0.72f, 0.1f, 0.54f);
        const QColor clear = QColor::fromRgbF(1.0f, 0.72f, 0.1f, 0);
        QLinearGradient left(r.topLeft(), QPointF(r.left() + sideGlowWidth, r.top()));
        left.setColorAt(0, amber);
        left.setColorAt(1, clear);
        p.fillRect(QRectF(r.left(), r.top(), sideGlowWidth, r.height()), left);
        QLinearGradient right(r.topRight(), QPointF(r.right() - sideGlowWidth, r.top()));
        right.setColorAt(0, amber);
        right.setColorAt(1, clear);
        p.fillRect(QRectF(r.right() - sideGlowWidth, r.top(), sideGlowWidth, r.height()), right);
        p.setPen(QPen(QColor::fromRgbF(1.0f, 0.75f, 0.2f, 0.35f), 1));
        p.drawRoundedRect(inner, cornerRadius, cornerRadius);
    });
    m_layers.dpr = dpr;
}

void RecordingGlow::paintEvent(QPaintEvent*)
{
    // The pictures are made once for the size; each frame of the pulse only
    // lays them down with its strength.
    makeLayers();
    QPainter painter(this);
    // Paused: the amber picture at full strength, with no pulse.
    if (m_paused) {
        painter.drawImage(QPointF(0, 0), m_layers.amber);
        return;
    }
    const double p = pulse(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    // The wash's opacity runs from 0.14 at the pulse's low to 0.40 at its peak; the edge's from
    // 0.10 to 0.24.
    painter.setOpacity(0.14 + 0.26 * p);
    painter.drawImage(QPointF(0, 0), m_layers.wash);
    painter.setOpacity(0.1 + 0.14 * p);
    painter.drawImage(QPointF(0, 0), m_layers.edge);
}

} // namespace corvessa

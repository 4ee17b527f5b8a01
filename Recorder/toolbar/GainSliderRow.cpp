/*
 * Shows one gain as a slider row and writes every change straight back through the setter. The
 * row's own state is the position m_pos in -1 ... 1; the QSlider holds it as an integer scaled by
 * GainSlider::resolution, and moved converts back, maps it to decibels with GainMap and refreshes
 * the value text. Keyboard steps are set on the slider too, so dragging and arrow keys share the
 * one path through moved.
 */
#include "toolbar/GainSliderRow.h"

#include "model/GainMap.h"
#include "toolbar/FloatingMenuView.h"
#include "toolbar/kit/GainSlider.h"

#include "prefs/BidiText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvessa {

// `get` is called only here, once; without it the row starts at the position for 0 dB.
GainSliderRow::GainSliderRow(const QString& title, const std::function<double()>& get,
                             std::function<void(double)> set, QWidget* parent)
    : QWidget(parent)
    , m_set(std::move(set))
    , m_pos(GainSlider::position(get ? get() : 0))
    , m_title(FloatingMenuView::secondaryLabel(title, titlePoints, this))
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_value(new QLabel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padX, padY, padX, padY);
    column->setSpacing(titleSpacing);
    column->addWidget(m_title, 0, Qt::AlignLeft);
    auto* line = new QHBoxLayout;
    line->setSpacing(spacing);
    line->addWidget(m_slider, 0, Qt::AlignVCenter);
    line->addWidget(m_value, 0, Qt::AlignVCenter);
    column->addLayout(line);

    m_slider->setRange(-GainSlider::resolution, GainSlider::resolution);
    m_slider->setFixedWidth(sliderWidth);
    // The slider takes no focus; keyboard moves arrive from the menu through step().
    m_slider->setFocusPolicy(Qt::NoFocus);
    // Set before the valueChanged connection below, so building the row never calls `set`.
    m_slider->setValue(int(std::lround(m_pos * GainSlider::resolution)));

    m_value->setFont(FloatingMenuView::textFont(titlePoints, true));
    m_value->setFixedWidth(valueWidth);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_value->setText(BidiText::leftToRight(GainSlider::valueText(GainMap::dB(m_pos))));

    connect(m_slider, &QSlider::valueChanged, this, &GainSliderRow::moved);
}

void GainSliderRow::moved(int value)
{
    m_pos = double(value) / GainSlider::resolution;
    const double dB = GainMap::dB(m_pos);
    m_value->setText(BidiText::leftToRight(GainSlider::valueText(dB)));
    if (m_set)
        m_set(dB);
}

void GainSliderRow::setCurrent(bool current)
{
    if (current == m_current)
        return;
    m_current = current;
    update();
}

void GainSliderRow::step(int steps)
{
    // Steps in decibels rather than slider units, clamped to GainMap's range, then converts back:
    // at -10 dB one step up asks for -9 dB. If the rounded slider value is unchanged, as at either
    // end of the range, setValue emits nothing and nothing is written.
    const double dB = std::clamp(GainMap::dB(m_pos) + steps * keyStepDB, GainMap::minDB, GainMap::maxDB);
    m_slider->setValue(int(std::lround(GainSlider::position(dB) * GainSlider::resolution)));
}

void GainSliderRow::paintEvent(QPaintEvent*)
{
    // Only the current row paints: a 2 px accent ring inset by 1 px, so the whole stroke stays
    // inside the widget.
    if (!m_current)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
    QPainterPath ring;
    ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), ringRadius, ringRadius);
    p.setPen(QPen(accent, 2));
    p.drawPath(ring);
}

} // namespace corvessa

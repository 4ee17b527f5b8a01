/*
 * Builds the slider-and-value lines the panes use: make wraps layOut in a widget of its own and
 * can push both to the left with a stretch, and showValue moves a slider to a value set from
 * outside.
 */
#include "settings/SliderLine.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

namespace corvessa {

QWidget* SliderLine::make(QSlider*& slider, QLabel*& value, QWidget* parent, int valueWidth, bool stretch)
{
    auto* box = new QWidget(parent);
    QHBoxLayout* line = layOut(box, slider, value, valueWidth);
    if (stretch)
        line->addStretch();
    return box;
}

QHBoxLayout* SliderLine::layOut(QWidget* box, QSlider*& slider, QLabel*& value, int valueWidth)
{
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    slider = new QSlider(Qt::Horizontal, box);
    slider->setFixedWidth(sliderWidth);
    value = new QLabel(box);
    // A fixed-width font keeps the digits from shifting as the value changes.
    value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Wider where a translated unit needs it.
    value->setMinimumWidth(valueWidth);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(slider);
    line->addWidget(value);
    return line;
}

void SliderLine::showValue(QSlider* slider, int position)
{
    // While the user holds the slider it is left alone, so an outside update does not pull it from
    // under the pointer.
    if (slider->isSliderDown())
        return;
    // Blocked so the programmatic set emits no valueChanged back to the slider's own handlers.
    const QSignalBlocker block(slider);
    slider->setValue(position);
}

} // namespace corvessa

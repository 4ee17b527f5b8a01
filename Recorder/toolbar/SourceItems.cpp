/*
 * Builds the toolbar's source tiles from the model. Each item method takes a SourceVisual, turns
 * its role tints into colours with tintColour, and lays an icon beside a fitted name label; the
 * audio items also get a dot meter. The content goes to BarElements::menuTile along with a lambda
 * that builds that source's menu rows. A name's width comes from nameWidth, fitName may shrink its
 * font, and itemWidth sizes the tile from the label's final width. The menu lambdas capture the
 * model by reference, so the model must outlive the tiles. The compact audio controls have no name
 * and use a vertical meter in a fixed 44-wide tile.
 */
#include "toolbar/SourceItems.h"

#include "model/RecorderModel.h"
#include "toolbar/BarElements.h"
#include "toolbar/kit/IconTile.h"
#include "toolbar/kit/LEDBar.h"
#include "toolbar/SourceMenus.h"
#include "toolbar/SourceVisual.h"
#include "toolbar/kit/SymbolView.h"
#include "toolbar/kit/VMeter.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvessa {

namespace {

// Warning and orange are fixed colours; only primary and secondary come from the caller's palette.
QColor tintColour(SourceVisual::Tint tint, const QColor& primary, const QColor& secondary)
{
    switch (tint) {
    case SourceVisual::Tint::warning:
        return SourceVisual::warningColour();
    case SourceVisual::Tint::orange:
        return IconTile::orange();
    case SourceVisual::Tint::primary:
        return primary;
    case SourceVisual::Tint::secondary:
        return secondary;
    }
    // Reached only for a value outside the enum's four cases.
    return primary;
}

// The icon, the name and the dot meter of an audio source item.
QWidget* audioContent(const SourceVisual& v, Meters& meters, bool isMic, QWidget* text, const QColor& iconColour)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(v.symbol, 18, iconColour));
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(text);
    // A visual with no meter draws an unmuted, inactive bar.
    const SourceVisual::Meter meter = v.meter.value_or(SourceVisual::Meter{});
    column->addWidget(new LEDBar(meters, isMic, meter.muted, meter.active, 7));
    row->addLayout(column);
    return content;
}

} // namespace

SourceItems::SourceItems(const BarElements& elements)
    : m_elements(elements)
{
}

// Example: text measuring 40.3 at 12 pt gives ceil 41 plus 2, which is 43, and the clamp raises it
// to 54; text measuring 130 is held to 104. The 2 is the same anti-aliasing margin fitName keeps.
int SourceItems::nameWidth(const QString& text) const
{
    QFont f = m_elements.font();
    f.setPointSizeF(12);
    return std::clamp(int(std::ceil(QFontMetricsF(f).horizontalAdvance(text))) + 2, narrowestName, widestName);
}

// Tries 12, 11.5, 11, 10.5 and 10 pt, and returns the first size at which the text fits in `width
// - 2`. Half-point steps are exact in a double, so the 10 pt pass is always reached. Example:
// width 104 gives room 102; text measuring 110 at 12 pt and 100.8 at 11 pt returns 11 pt at width
// 104.
SourceItems::FittedName SourceItems::fitName(const QString& text, const QFont& font, int width)
{
    // A label never reaches its edge: two points for the anti-aliased last glyph.
    const double room = width - 2;
    QFont f = font;
    for (double points = namePoints; points >= smallestNamePoints; points -= 0.5) {
        f.setPointSizeF(points);
        if (QFontMetricsF(f).horizontalAdvance(text) <= room)
            return {text, points, width};
    }
    // Nothing fit, so the width grows past `width` to the text's own 10 pt advance plus 2.
    f.setPointSizeF(smallestNamePoints);
    return {text, smallestNamePoints, int(std::ceil(QFontMetricsF(f).horizontalAdvance(text))) + 2};
}

QLabel* SourceItems::nameLabel(const SourceVisual& visual, const QColor& colour) const
{
    QFont base = m_elements.font();
    base.setPointSizeF(namePoints);
    // Devices are told apart by their names, which often share their first
    // words ("Built-in Audio Analog Stereo", "Built-in Audio Digital Stereo"):
    // as much of one is shown as the item holds.
    const QString text = visual.deviceName
        ? QFontMetricsF(base).elidedText(visual.text, Qt::ElideRight, widestName - 2)
        : visual.text;
    const int width = nameWidth(text);
    const FittedName fitted = fitName(text, base, width);
    auto* label = static_cast<QLabel*>(m_elements.textLabel(fitted.text, fitted.points, colour, 0, false));
    // The fitted width can exceed nameWidth's result for an over-long name. The item methods read
    // label->width() afterwards, so the tile grows with it.
    label->setFixedWidth(fitted.width);
    return label;
}

// SymbolView::frame is the icon, 6 is the row spacing, and 8 is trailing room.
int SourceItems::itemWidth(int nameWidth)
{
    // Icon, gap and name: a wide interface font or a long name may need more
    // than the item's usual 98 pt.
    return std::max(98, SymbolView::frame + 6 + nameWidth + 8);
}

QWidget* SourceItems::cameraItem() const
{
    RecorderModel& model = m_elements.model();
    const QColor primary = m_elements.primary();
    const QColor secondary = m_elements.secondary();
    const SourceVisual v = SourceVisual::camera(model);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* glyph = new SymbolView(v.symbol, 18, tintColour(v.iconTint, primary, secondary));
    // The badge appears only while the camera is in use with its preview hidden
    // (SourceVisual::camera).
    if (!v.badge.isEmpty())
        glyph->setBadge(v.badge, 8, IconTile::orange());
    row->addWidget(glyph);
    QLabel* name = nameLabel(v, tintColour(v.textTint, primary, secondary));
    row->addWidget(name);
    // The menu is passed as a function, so its rows are built from the model when menuTile calls
    // it, not now.
    QWidget* tile = m_elements.menuTile(content, itemWidth(name->width()),
                                        [&model] { return SourceMenus::camera(model); }, QStringLiteral("Camera"));
    tile->setObjectName(QStringLiteral("camera"));
    return tile;
}

QWidget* SourceItems::micItem() const
{
    RecorderModel& model = m_elements.model();
    const QColor primary = m_elements.primary();
    const QColor secondary = m_elements.secondary();
    const SourceVisual v = SourceVisual::microphone(model);
    // The label is built before the content because audioContent places it in the column above the
    // meter.
    QLabel* name = nameLabel(v, tintColour(v.textTint, primary, secondary));
    QWidget* content = audioContent(v, model.meters(), true, name, tintColour(v.iconTint, primary, secondary));
    QWidget* tile = m_elements.menuTile(content, itemWidth(name->width()),
                                        [&model] { return SourceMenus::microphone(model); },
                                        QStringLiteral("Microphone"));
    tile->setObjectName(QStringLiteral("mic"));
    return tile;
}

QWidget* SourceItems::systemItem() const
{
    RecorderModel& model = m_elements.model();
    const QColor primary = m_elements.primary();
    const QColor secondary = m_elements.secondary();
    const SourceVisual v = SourceVisual::systemAudio(model);
    QLabel* name = nameLabel(v, tintColour(v.textTint, primary, secondary));
    // With false, the meter is built for system audio rather than the microphone.
    QWidget* content = audioContent(v, model.meters(), false, name, tintColour(v.iconTint, primary, secondary));
    QWidget* tile = m_elements.menuTile(content, itemWidth(name->width()),
                                        [&model] { return SourceMenus::systemAudio(model); },
                                        QStringLiteral("System Audio"));
    tile->setObjectName(QStringLiteral("system"));
    return tile;
}

QWidget* SourceItems::compactAudio(bool isMic) const
{
    RecorderModel& model = m_elements.model();
    const SourceVisual v = isMic ? SourceVisual::compactMic(model) : SourceVisual::compactSystem(model);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(v.symbol, 17, tintColour(v.iconTint, m_elements.primary(), m_elements.secondary())));
    const SourceVisual::Meter meter = v.meter.value_or(SourceVisual::Meter{});
    row->addWidget(new VMeter(model.meters(), isMic, meter.muted, meter.active));
    // Each lambda is wrapped in std::function because the two lambdas have distinct types and a
    // bare conditional could not choose between them.
    QWidget* tile = m_elements.menuTile(
        content, 44,
        isMic ? std::function<MenuRows()>([&model] { return SourceMenus::microphone(model); })
              : std::function<MenuRows()>([&model] { return SourceMenus::systemAudio(model); }),
        isMic ? QStringLiteral("Microphone") : QStringLiteral("System Audio"));
    tile->setObjectName(isMic ? QStringLiteral("compactMic") : QStringLiteral("compactSystem"));
    return tile;
}

} // namespace corvessa

/*
 * Fills the toolbar's ready state, in order: a close button, three capture-range tiles, the record
 * button, the three source items, an optional hint, the tools cluster and settings, with dividers
 * between groups. Each control's action is a lambda that calls into the model or the bar services,
 * capturing them by reference, so both must outlive the widgets. rangeItem makes one range tile;
 * the screen tile, when there are two or more screens, opens a QMenu of screens instead of
 * choosing the range directly.
 */
#include "toolbar/ReadyRow.h"

#include "model/RecorderModel.h"
#include "prefs/HotKeyAction.h"
#include "prefs/Loc.h"
#include "toolbar/BarElements.h"
#include "toolbar/kit/FloatingWindow.h"
#include "toolbar/kit/IconTile.h"
#include "toolbar/RecordButton.h"
#include "toolbar/SourceItems.h"
#include "toolbar/kit/SymbolView.h"
#include "toolbar/kit/TileButton.h"
#include "toolbar/ToolControls.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>

namespace corvessa {

void ReadyRow::build()
{
    RecorderModel& model = m_elements.model();
    const BarServices& services = m_elements.services();
    auto* close = m_elements.icon(QStringLiteral("xmark"), false, m_elements.secondary(), 15, [&model] {
        // The hide callback may be unset, so it is checked before the call.
        if (model.onHideBar)
            model.onHideBar();
    }, QStringLiteral("close"));
    m_elements.tip(close, QStringLiteral("Close Toolbar"), HotKeyAction::toggleBar);
    add(close);
    add(rangeItem(m_elements, QStringLiteral("Record Screen"), QStringLiteral("display"), RangeMode::display,
                  QStringLiteral("display")));
    add(rangeItem(m_elements, QStringLiteral("Record Window"), QStringLiteral("macwindow"), RangeMode::window,
                  QStringLiteral("window")));
    add(rangeItem(m_elements, QStringLiteral("Record Area"), QStringLiteral("rectangle.dashed"), RangeMode::area,
                  QStringLiteral("area")));
    add(m_elements.divider());
    auto* record = new RecordButton(Loc::text(QStringLiteral("Record")));
    record->setObjectName(QStringLiteral("record"));
    connect(record, &QAbstractButton::clicked, this, [&model] { model.record(); });
    m_elements.tip(record, QStringLiteral("Start Recording"), HotKeyAction::start);
    add(record);
    add(m_elements.divider());
    const SourceItems sources(m_elements);
    add(sources.cameraItem());
    add(sources.micItem());
    add(sources.systemItem());
    // Built only while the model has a hint; a hint that stays also gets its own close button.
    if (const auto& hint = model.hint()) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("hint"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // The hints say what the program cannot do (no screen, a Wayland
        // session): no headphones over them.
        auto* glyph = new SymbolView(QStringLiteral("info.circle"), 12, IconTile::orange());
        row->addWidget(glyph);
        // The text's width is 230 less the glyph's frame and the 4 px row spacing, so glyph and
        // text together fit 230 px.
        row->addWidget(m_elements.textLabel(*hint, 12, IconTile::orange(), 230 - SymbolView::frame - 4, true));
        if (model.hintStays()) {
            auto* dismiss = m_elements.icon(QStringLiteral("xmark"), false, m_elements.secondary(), 11,
                                            [&model] { model.dismissHint(); }, QStringLiteral("dismissHint"));
            m_elements.tip(dismiss, QStringLiteral("Close"));
            row->addWidget(dismiss);
        }
        add(box);
    }
    add(m_elements.divider());
    add(ToolControls(m_elements).toolsCluster());
    auto* settings = m_elements.icon(QStringLiteral("gearshape"), false, m_elements.secondary(), 17, [&services] {
        if (services.showSettings)
            services.showSettings();
    }, QStringLiteral("settings"));
    m_elements.tip(settings, QStringLiteral("Settings"));
    add(settings);
}

QWidget* ReadyRow::rangeItem(const BarElements& elements, const QString& title, const QString& symbol,
                             RangeMode mode, const QString& name)
{
    RecorderModel& model = elements.model();
    const bool selected = model.rangeMode() == mode;
    // Orange only when this range is the selected one and the model says it is not ready;
    // otherwise the primary colour.
    const QColor tint = selected && !model.rangeReady() ? IconTile::orange() : elements.primary();
    // A copy, captured by value below, so the menu lists the screens as they were when the tile
    // was built.
    const auto screens = model.screens();
    TileButton* button = elements.icon(symbol, selected, tint, 18, {}, name);
    elements.tip(button, title);
    if (mode == RangeMode::display && screens.size() >= 2) {
        const BarServices& services = elements.services();
        button->setAction([&model, &services, button, screens] {
            auto* menu = new QMenu(button);
            // Deleted when closed, so each click builds a fresh menu and none pile up under the
            // button.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            for (const auto& screen : screens) {
                QAction* action = menu->addAction(screen.name);
                // Only the screen now in use gets a check mark; the others are not even checkable.
                const bool current = model.rangeMode() == RangeMode::display
                                     && screen.id == model.effectiveDisplayID();
                action->setCheckable(current);
                action->setChecked(current);
                // The click captures the id alone, not the screen entry.
                const uint32_t id = screen.id;
                QObject::connect(action, &QAction::triggered, button, [&model, id] { model.selectDisplay(id); });
            }
            FloatingWindow::track(menu, services.registerWindow);
            // Beneath the button, from its leading edge (QMenu hangs a right-to-left
            // menu leftwards from the point).
            menu->popup(button->mapToGlobal(QPoint(button->isRightToLeft() ? button->width() : 0, IconTile::height)));
        });
    } else {
        // The other tiles, and the screen tile with a single screen, choose their range directly.
        button->setAction([&model, mode] { model.chooseRange(mode); });
    }
    return button;
}

} // namespace corvessa

/*
 * Builds one settings pane inside a fixed-size scrolling page: the constructor lays a margined
 * column into a PageScrollArea, puts a lock banner first for a pane that locks while recording,
 * then adds the pane's own widget from makeContent, and sizes the page. The banner and the
 * recording watch are created together, so refreshLock, which uses m_banner unchecked, runs only
 * for panes that have one. Size queries and changes pass straight to the scroll area.
 */
#include "settings/SettingsView.h"

#include "platform/DesktopSettingsProgram.h"
#include "prefs/HotKeyCenter.h"
#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "prefs/ProfileStore.h"
#include "settings/AboutPane.h"
#include "settings/AudioPane.h"
#include "settings/CameraControlsDialog.h"
#include "settings/CameraPane.h"
#include "settings/CursorPane.h"
#include "settings/GeneralPane.h"
#include "settings/MagnifierPane.h"
#include "settings/PenPane.h"
#include "settings/PageScrollArea.h"
#include "settings/PermissionsPane.h"
#include "settings/PrefsWatch.h"
#include "settings/RecordingPane.h"
#include "settings/SettingsLayout.h"
#include "settings/ShortcutsPane.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include <cmath>

namespace corvessa {

namespace {

// Built only for panes that lock while recording; refreshLock shows or hides it.
QWidget* banner(QWidget* parent)
{
    return SettingsLayout::warningLine(QStringLiteral("lock.fill"), 14,
                                       Loc::text(QStringLiteral("Recording in progress. Settings on this page take "
                                                                "effect on your next recording and can't be changed "
                                                                "now.")),
                                       parent);
}

} // namespace

SettingsView::SettingsView(SettingsPane pane, Prefs& prefs, const SettingsServices& services, QWidget* parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_prefs(prefs)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new PageScrollArea(this);
    m_scroll = scroll;
    outer->addWidget(scroll);

    auto* column = new QWidget(scroll);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(28, 20, 28, 20);
    stack->setSpacing(10);
    if (SettingsPanes::locksWhileRecording(pane)) {
        m_banner = banner(column);
        stack->addWidget(m_banner);
    }
    m_content = makeContent(services);
    // The pane widgets are made without a parent; reparenting to the column hands their ownership
    // to it.
    m_content->setParent(column);
    stack->addWidget(m_content);
    // The trailing stretch keeps the rows at the top when the page is taller than they are.
    stack->addStretch();
    scroll->setPage(column);
    // The shared width is rounded up, so a width of 612.4 becomes 613 and no row loses its last
    // pixel.
    setPageSize(QSize(int(std::ceil(SettingsLayout::windowWidth())), SettingsLayout::pageHeight));

    // Only with a banner, since refreshLock dereferences m_banner.
    if (m_banner)
        PrefsWatch::on(this, prefs, {Prefs::Key::isRecording}, [this] { refreshLock(); });
}

int SettingsView::neededWidth() const
{
    return m_scroll->neededWidth();
}

void SettingsView::setPageSize(const QSize& size)
{
    m_scroll->setFixedSize(size);
    m_scroll->fitPage();
}

QSize SettingsView::pageSize() const
{
    // setFixedSize sets the maximum size too, so this reads back the size last given to
    // setPageSize.
    return m_scroll->maximumSize();
}

bool SettingsView::isLocked() const
{
    return SettingsPanes::locksWhileRecording(m_pane) && m_prefs.isRecording();
}

QWidget* SettingsView::makeContent(const SettingsServices& services)
{
    switch (m_pane) {
    case SettingsPane::general:
        // A profile store passed in the services wins; without one the shared store is used, as
        // the hot key center is below.
        return new GeneralPane(m_prefs, services.profiles ? *services.profiles : ProfileStore::shared());
    case SettingsPane::recording:
        return new RecordingPane(m_prefs, services.model);
    case SettingsPane::audio:
        // Without a recorder model the pane has nothing to show.
        return services.model ? static_cast<QWidget*>(new AudioPane(*services.model)) : new QWidget;
    case SettingsPane::cursor:
        return new CursorPane(m_prefs);
    case SettingsPane::focus:
        return new MagnifierPane(m_prefs);
    case SettingsPane::pen:
        return new PenPane(m_prefs);
    case SettingsPane::shortcuts:
        return new ShortcutsPane(m_prefs, services.hotKeys ? *services.hotKeys : HotKeyCenter::shared());
    case SettingsPane::camera:
        return new CameraPane(m_prefs, services.model,
                              [model = services.model, registerWindow = services.registerWindow](QWidget* from) {
                                  CameraControlsDialog::open(from, model, registerWindow);
                              });
    case SettingsPane::permissions:
        return new PermissionsPane(Permissions::current(), services.model, DesktopSettingsProgram::find());
    case SettingsPane::about:
        return new AboutPane(LinkActions(services.openLink));
    }
    // Every pane has its case above.
    return nullptr;
}

void SettingsView::refreshLock()
{
    const bool locked = isLocked();
    m_banner->setVisible(locked);
    m_content->setEnabled(!locked);
    if (locked) {
        // The effect is parented to the content, and setGraphicsEffect deletes any effect it
        // replaces, so locking again does not pile up effects.
        auto* faint = new QGraphicsOpacityEffect(m_content);
        faint->setOpacity(0.5);
        m_content->setGraphicsEffect(faint);
    } else {
        m_content->setGraphicsEffect(nullptr);
    }
}

} // namespace corvessa

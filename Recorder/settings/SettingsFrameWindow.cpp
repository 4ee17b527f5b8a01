#include "settings/SettingsFrameWindow.h"

#include "settings/SettingsLayout.h"
#include "settings/SettingsTabStrip.h"
#include "settings/SettingsView.h"
#include "toolbar/kit/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvessa {

namespace {

// Never so small that nothing of a row shows.
constexpr int kSmallestPage = 160;

} // namespace

SettingsFrameWindow::SettingsFrameWindow(Prefs& prefs, const SettingsServices& services, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setContextMenuPolicy(Qt::NoContextMenu);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_tabs = new SettingsTabStrip(body);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    column->addWidget(m_tabs);
    m_rule = new QFrame(body);
    m_rule->setFrameShape(QFrame::HLine);
    m_rule->setFrameShadow(QFrame::Sunken);
    column->addWidget(m_rule);
    m_pages = new QStackedWidget(body);
    column->addWidget(m_pages);
    setCentralWidget(body);

    // The pane buttons come first in the Tab chain, then the page shown.
    for (SettingsPane pane : SettingsPanes::allCases)
        m_tabs->addTab(Symbols::icon(SettingsPanes::icon(pane)), SettingsPanes::title(pane),
                       QStringLiteral("tab.") + SettingsPanes::rawValue(pane));
    for (SettingsPane pane : SettingsPanes::allCases) {
        auto* view = new SettingsView(pane, prefs, services, m_pages);
        m_views.push_back(view);
        m_pages->addWidget(view);
    }
    connect(m_tabs, &SettingsTabStrip::chosen, this,
            [this](int index) { selectPane(SettingsPanes::allCases[size_t(index)]); });

    // The window's own keys for the panes, as tabbed dialogs have them; a
    // shortcut being captured takes them first.
    const auto stepper = [this](QList<QKeySequence> keys, int steps) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, steps] { step(steps); });
        addAction(action);
    };
    stepper({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
    stepper({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
             QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
            -1);

    selectPane(SettingsPane::general);
    fitInto(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void SettingsFrameWindow::fitInto(const QSize& room)
{
    // As wide as the widest pane needs and the pane buttons in one row, and
    // at least the shared width; the room caps it.
    int width = std::max(int(std::ceil(SettingsLayout::windowWidth())), m_tabs->sizeHint().width());
    for (const SettingsView* view : m_views)
        width = std::max(width, view->neededWidth());
    width = std::max(std::min(width, room.width()), kSmallestPage);

    // The menu bar and the pane buttons keep their height at that width (the
    // buttons wrap onto more rows when they must); the pages give up the rest.
    int above = m_tabs->heightForWidth(width) + m_rule->sizeHint().height();
    if (QWidget* menu = menuWidget())
        above += menu->hasHeightForWidth() ? menu->heightForWidth(width) : menu->sizeHint().height();
    const int height = std::max(std::min(SettingsLayout::pageHeight, room.height() - above), kSmallestPage);
    for (SettingsView* view : m_views)
        view->setPageSize(QSize(width, height));
    setFixedSize(width, above + height);
}

void SettingsFrameWindow::selectPane(SettingsPane pane)
{
    const int index = SettingsPanes::index(pane);
    // Focus in the page going away would move to wherever the chain leads:
    // it goes to the pane's button instead, from where Tab enters the page.
    QWidget* focus = QApplication::focusWidget();
    const bool inPage = focus && m_pages->isAncestorOf(focus) && index != m_pages->currentIndex();
    m_tabs->setCurrent(index);
    m_pages->setCurrentIndex(index);
    if (inPage)
        m_tabs->button(index)->setFocus(Qt::OtherFocusReason);
    setWindowTitle(SettingsPanes::title(pane));
}

SettingsPane SettingsFrameWindow::selectedPane() const
{
    return SettingsPanes::allCases[size_t(selectedIndex())];
}

int SettingsFrameWindow::selectedIndex() const
{
    return std::max(0, m_pages->currentIndex());
}

void SettingsFrameWindow::step(int steps)
{
    const int count = int(SettingsPanes::allCases.size());
    const int index = ((selectedIndex() + steps) % count + count) % count;
    selectPane(SettingsPanes::allCases[size_t(index)]);
}

void SettingsFrameWindow::keyPressEvent(QKeyEvent* event)
{
    // A capture in the shortcut list takes Esc before it gets here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace corvessa

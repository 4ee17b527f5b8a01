/*
 * Shows and runs a single pop-up menu window. show() closes any open window, builds a
 * FloatingMenuView into a new translucent one, places it beside the anchor, grabs the keyboard and
 * subscribes to outside presses. Presses arrive two ways: an application-wide event filter sees
 * those in the program's own windows, and the outside-click monitor sees the rest. The last own
 * press is remembered so that the monitor's echo of it is ignored. Keys come through the same
 * filter while a view is open. Closing drops the subscription, releases the grab and deletes the
 * window later; onOpenChanged hears each change once.
 */
#include "toolbar/FloatingMenu.h"

#include "platform/core/RecorderLog.h"
#include "prefs/HotKeyCenter.h"
#include "toolbar/FloatingMenuView.h"
#include "toolbar/kit/FloatingWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace corvessa {

namespace {

// Set by setShared(); the destructor clears it only while it still names that menu.
FloatingMenu* g_shared = nullptr;

// X numbers the wheel as buttons 4 to 7; scrolling is not a click.
bool isWheel(int button)
{
    return button >= 4 && button <= 7;
}

// Gives Qt's left and right buttons their X numbers so that own presses can be matched with the
// monitor's reports; any other button gives 0, which the filter ignores.
int xButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}

// Exclusive right and bottom edges, as the placement arithmetic wants them.
int right(const QRect& r)
{
    return r.x() + r.width();
}
int bottom(const QRect& r)
{
    return r.y() + r.height();
}

} // namespace

FloatingMenu::FloatingMenu(Scheduler& clock, FloatingKit kit, std::shared_ptr<OutsideClickMonitor> clicks)
    : m_clock(clock)
    , m_kit(std::move(kit))
    , m_clicks(std::move(clicks))
{
    // Installed once and kept: it only looks, and only while a menu is open.
    if (qApp)
        qApp->installEventFilter(this);
}

FloatingMenu::~FloatingMenu()
{
    if (g_shared == this)
        g_shared = nullptr;
    if (qApp)
        qApp->removeEventFilter(this);
    // Nothing may keep a way back to this menu (Escape's hold).
    tellOpen(false);
    m_subscription.reset();
    // After a close the QPointer is already null, and deleting null does nothing.
    delete m_window.data();
}

FloatingMenu* FloatingMenu::shared()
{
    return g_shared;
}

void FloatingMenu::setShared(FloatingMenu* menu)
{
    g_shared = menu;
}

QString FloatingMenu::signatureOf(const MenuRows& specs)
{
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    QStringList parts;
    for (const MenuRow& spec : specs) {
        if (const MenuRow::Item* i = spec.asItem())
            parts << QStringLiteral("item|") + i->title + u'|' + flag(i->checked) + u'|' + flag(i->enabled) + u'|'
                    + flag(i->dim);
        else if (const MenuRow::Note* n = spec.asNote())
            parts << QStringLiteral("note|") + n->text;
        else if (const MenuRow::Slider* s = spec.asSlider())
            parts << QStringLiteral("slider|") + s->title;
        else
            parts << QStringLiteral("-");
    }
    // Example: a checked, enabled, undimmed item "Mic" followed by a separator gives
    // "item|Mic|true|true|false/-".
    return parts.join(u'/');
}

QPoint FloatingMenu::placedOrigin(const QRect& visible, const QRect& anchor, const QRect& measured, const QSize& size)
{
    const int margin = FloatingMenuView::margin;
    const int w = size.width();
    const int h = size.height();
    // The transparent margin may leave the screen; the card stays `gap` inside.
    const int lowest = visible.x() + gap - margin;
    const int highest = right(visible) - w - gap + margin;
    // Puts the card's centre over the anchor's centre: an anchor at x 100 and 40 wide with a width
    // of 200 gives 120 - 100 = 20.
    const int wanted = int(std::lround(anchor.x() + anchor.width() / 2.0 - w / 2.0));
    // Clamps wanted into lowest..highest; when the panel is wider than the room (highest <
    // lowest), both bounds become lowest. Example: visible x from 0 to 1000, w 200, margin 30, gap
    // 8 give lowest -22 and highest 822, so a wanted 20 stays 20 and a wanted 900 becomes 822.
    const int x = std::min(std::max(lowest, highest), std::max(wanted, lowest));

    const int roomAbove = measured.y() - visible.y();
    const int roomBelow = bottom(visible) - bottom(measured);
    // Ties go above. The shadow margin is added back, so the card itself, not the panel, sits gap
    // away from measured.
    const int y = roomAbove >= roomBelow ? measured.y() - gap - h + margin : bottom(measured) + gap - margin;
    return {x, y};
}

std::optional<int> FloatingMenu::scrollHeight(const QRect& visible, const QRect& measured, int cardHeight)
{
    const int roomAbove = measured.y() - visible.y();
    const int roomBelow = bottom(visible) - bottom(measured);
    // The larger room less gap, never negative. The scroll height then loses both paddings but
    // never goes under minimumScrollHeight: a room of 300 gives 292, and a 400-high card scrolls
    // in 292 - 2 × padding.
    const int room = std::max(std::max(roomAbove, roomBelow) - gap, 0);
    if (room >= cardHeight)
        return std::nullopt;
    return std::max(room - 2 * FloatingMenuView::padding, minimumScrollHeight);
}

QRect FloatingMenu::visibleFrameFor(const QRect& anchor)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        // Qt's available geometry leaves out the screen's panels and docks.
        if (screen->geometry().intersects(anchor))
            return screen->availableGeometry();
    }
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary->availableGeometry();
    return {};
}

void FloatingMenu::show(MenuRows specs, MenuProvider provider, const QRect& anchor, std::optional<QRect> avoiding)
{
    // Closes without telling onOpenChanged, so watchers never hear false between two menus.
    closeWindow();
    m_anchorRect = anchor;
    m_avoid = avoiding;
    m_provider = std::move(provider);
    m_signature = signatureOf(specs);

    auto* window = new QWidget;
    window->setAttribute(Qt::WA_TranslucentBackground);
    m_kit.prepare(window, {SurfaceLevel::popUpMenu, true, false});
    m_window = window;
    build(specs);
    m_kit.present(window);
    grabKeyboard();

    if (m_clicks) {
        QPointer<FloatingMenu> self(this);
        // The callback holds a QPointer, so a report that arrives after this menu is destroyed
        // does nothing.
        m_subscription = m_clicks->observe([self](const QPointF& position, int button) {
            if (self)
                self->monitorPressed(position, button);
        });
    }
    tellOpen(true);
}

void FloatingMenu::build(const MenuRows& rows)
{
    QPointer<FloatingMenu> self(this);
    const auto close = [self] {
        if (self)
            self->dismiss();
    };
    const QRect visible = visibleFrameFor(m_anchorRect);
    // A rebuilt menu keeps its highlight where it was.
    const int current = this->view() ? this->view()->current() : -1;
    auto* view = new FloatingMenuView(rows, close, std::nullopt, m_window);
    // The view is first built at its natural height to measure its card, which is the height less
    // both shadow margins. When the card does not fit beside measured, the view is built again
    // with a scroll height.
    if (const auto height = scrollHeight(visible, measured(), view->height() - 2 * FloatingMenuView::margin)) {
        delete view;
        view = new FloatingMenuView(rows, close, height, m_window);
    }
    ++m_builds;

    if (FloatingMenuView* old = this->view()) {
        // Deferred: a row of the old content may be the one calling.
        old->hide();
        old->deleteLater();
    }
    m_view = view;
    view->move(0, 0);
    view->show();
    view->setCurrent(current);
    m_window->setGeometry(QRect(placedOrigin(visible, m_anchorRect, measured(), view->size()), view->size()));
    m_kit.showOnlyCard(m_window, view->cardRect(), FloatingMenuView::cornerRadius);
}

void FloatingMenu::dismiss()
{
    closeWindow();
    tellOpen(false);
}

void FloatingMenu::highlightFirst()
{
    if (FloatingMenuView* open = view())
        open->setCurrent(open->firstSelectable());
}

void FloatingMenu::closeOnEscape(HotKeyCenter& keys)
{
    m_keys = &keys;
    onOpenChanged = [this, &keys](bool open) {
        // Escape is held through keys only while a menu is open; on close an empty function
        // releases it.
        keys.setMenuEscape(open ? std::function<void()>([this] { dismiss(); }) : std::function<void()>());
    };
}

void FloatingMenu::forgetKeys()
{
    m_keys = nullptr;
    onOpenChanged = nullptr;
}

void FloatingMenu::grabKeyboard()
{
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    // The panel is past the window manager, so it is on screen once shown and
    // the grab can be taken at once. Without it (another program holds the
    // keyboard, or a platform without grabs) the pointer and the Escape hot
    // key still work.
    m_keyboardGrabbed = handle && handle->setKeyboardGrabEnabled(true);
    // Only on xcb is a failed grab logged; other platforms, such as offscreen, fail quietly.
    if (!m_keyboardGrabbed && QGuiApplication::platformName() == QLatin1String("xcb"))
        RecorderLog::write(QStringLiteral("[menu] the keyboard is held by another program: the menu's keys are off"));
}

void FloatingMenu::releaseKeyboard()
{
    if (!m_keyboardGrabbed)
        return;
    m_keyboardGrabbed = false;
    if (m_window && m_window->windowHandle())
        m_window->windowHandle()->setKeyboardGrabEnabled(false);
}

bool FloatingMenu::keyPressed(const QKeyEvent& key)
{
    FloatingMenuView* open = view();
    if (!open)
        return false;
    // Escape alone, or with only the keypad modifier, closes the menu; Escape with Ctrl or Shift
    // goes on to the view and the shortcuts.
    if (key.key() == Qt::Key_Escape && !(key.modifiers() & ~Qt::KeypadModifier)) {
        dismiss();
        return true;
    }
    if (open->handleKey(key))
        return true;
    // While the menu holds the keyboard our own shortcuts come here instead of
    // as hot keys: the menu closes and the shortcut does what it always does.
    const Qt::Key pressed = Qt::Key(key.key());
    if (m_keyboardGrabbed && m_keys && m_keys->isShortcut(pressed, key.modifiers())) {
        dismiss();
        m_keys->runShortcut(pressed, key.modifiers());
        return true;
    }
    return false;
}

void FloatingMenu::tellOpen(bool open)
{
    // Repeated states are dropped, so a watcher hears each open and each close once.
    if (open == m_toldOpen)
        return;
    m_toldOpen = open;
    // A copy: the watcher may replace itself.
    if (const std::function<void(bool)> watcher = onOpenChanged)
        watcher(open);
}

void FloatingMenu::closeWindow()
{
    // The subscription and the grab go first, so no outside press or key reaches a menu that is
    // being torn down.
    m_subscription.reset();
    releaseKeyboard();
    m_view = nullptr;
    if (QWidget* window = m_window) {
        m_window = nullptr;
        window->hide();
        // Deferred: the press or the row that closes the menu may be inside it.
        window->deleteLater();
    }
    m_provider = {};
    m_signature.clear();
}

void FloatingMenu::refresh()
{
    if (!isVisible() || !m_provider)
        return;
    // Copied because the call may close or replace the menu, which clears m_provider; for the same
    // reason visibility is checked again afterwards.
    const MenuProvider provider = m_provider;
    const MenuRows rows = provider();
    const QString signature = signatureOf(rows);
    if (signature == m_signature || !isVisible())
        return;
    m_signature = signature;
    build(rows);
}

bool FloatingMenu::isVisible() const
{
    return m_window && m_window->isVisible();
}

bool FloatingMenu::isShowingFor(const QRect& anchor) const
{
    return isVisible() && m_anchorRect.intersects(anchor);
}

bool FloatingMenu::dismissIfShowing(const QRect& rect)
{
    if (!isShowingFor(rect))
        return false;
    // The close's time and anchor go into m_closed, which outsideClose() hands out.
    m_closed.closedByOutsideClick(m_clock.now(), m_anchorRect);
    dismiss();
    return true;
}

void FloatingMenu::pressed(const QPointF& position)
{
    if (!m_window || m_window->frameGeometry().contains(position.toPoint()))
        return;
    m_closed.closedByOutsideClick(m_clock.now(), m_anchorRect);
    dismiss();
}

void FloatingMenu::monitorPressed(const QPointF& position, int button)
{
    if (isWheel(button))
        return;
    if (m_ownPress) {
        const OwnPress own = *m_ownPress;
        const double since = m_clock.now() - own.at;
        // An echo is the same button, within 2 points by Manhattan distance, less than echoWindow
        // seconds after; a clock that went back is no echo. Each recorded press can match only
        // once.
        if (own.button == button && (own.position - position).manhattanLength() <= 2 && since >= 0
            && since < echoWindow) {
            // Already handled when our window got it.
            m_ownPress.reset();
            return;
        }
    }
    pressed(position);
}

bool FloatingMenu::eventFilter(QObject*, QEvent* event)
{
    // ShortcutOverride comes before KeyPress. Accepting it for menu keys stops the focused
    // window's shortcuts, and the key then comes back as a KeyPress for keyPressed().
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        if (!view())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::ShortcutOverride) {
            // A key the menu takes is no shortcut of the window it came to.
            const bool menuKey = key->key() == Qt::Key_Escape || FloatingMenuView::isMenuKey(*key);
            if (menuKey)
                event->accept();
            return menuKey;
        }
        return keyPressed(*key);
    }
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const int button = xButton(mouse->button());
    if (button == 0)
        return false;
    // Recorded even with no menu open, so that a press which opens a menu is not taken for an
    // outside press when the monitor reports it later.
    m_ownPress = OwnPress{mouse->globalPosition(), button, m_clock.now()};
    if (m_window)
        pressed(mouse->globalPosition());
    // Never consumed: the press still reaches its widget.
    return false;
}

} // namespace corvessa

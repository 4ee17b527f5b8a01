/*
 * Keeps the process's system-wide hot keys in step with the user's bindings and turns their
 * presses into calls of the attached handlers. apply() stores the bindings, gives up those held
 * and registers each bound action again; m_refs records which are held and m_failures which were
 * refused. Pausing releases everything until setPaused(false) registers the stored bindings again.
 * Escape is held apart from them, while onEscape is wanted or a menu close is set. Presses from
 * the platform or from runShortcut() reach dispatch() through the main queue, guarded by a weak
 * pointer to m_self.
 */
#include "prefs/HotKeyCenter.h"

#include "platform/core/RecorderLog.h"
#include "platform/GlobalHotKeys.h"
#include "platform/core/InputMoment.h"
#include "platform/core/KeyCodeMap.h"
#include "platform/core/MainQueue.h"
#include "prefs/Prefs.h"

namespace corvessa {

HotKeyCenter& HotKeyCenter::shared()
{
    // Lives for the whole run: the hot keys are released with the process.
    static HotKeyCenter* center = new HotKeyCenter(GlobalHotKeys::current());
    return *center;
}

HotKeyCenter::HotKeyCenter(std::shared_ptr<GlobalHotKeys> service)
    : m_service(std::move(service))
    , m_self(std::make_shared<HotKeyCenter*>(this))
{
    m_service->setPressHandler([self = std::weak_ptr<HotKeyCenter*>(m_self)](int id) {
        // Never inside the platform's callback: the action may register again.
        // The press's own moment goes with it.
        MainQueue::async([self, id, at = InputMoment::current()] {
            const InputMoment::Scope moment(at);
            // lock() fails once the center and its m_self are gone, and the queued press is then
            // dropped.
            if (const auto center = self.lock())
                (*center)->dispatch(id);
        });
    });
}

HotKeyCenter::~HotKeyCenter()
{
    // The handler is cleared first, so teardown queues no further presses.
    m_service->setPressHandler(nullptr);
    releaseBindings();
    releaseEscape();
}

std::vector<HotKeyAction> HotKeyCenter::apply(const KeyBindingMap& bindings)
{
    m_bindings = bindings;
    // Unregisters the set held after the previous apply, so registerBindings() starts with an
    // empty m_refs.
    releaseBindings();
    registerBindings();
    if (m_paused)
        releaseBindings();
    return m_failures;
}

void HotKeyCenter::registerBindings()
{
    // Failures are rebuilt on each pass; m_refs is only added to, so every caller releases the old
    // grabs first.
    m_failures.clear();
    for (HotKeyAction action : HotKeyActions::allCases()) {
        auto it = m_bindings.find(action);
        if (it == m_bindings.end())
            continue;
        const GlobalHotKeys::Status status =
            m_service->registerKey(HotKeyActions::index(action), it->second.keyCode, it->second.modifiers);
        if (status == GlobalHotKeys::Status::registered)
            m_refs.insert(action);
        else
            m_failures.push_back(action);
    }
}

void HotKeyCenter::releaseBindings()
{
    for (HotKeyAction action : m_refs)
        m_service->unregisterKey(HotKeyActions::index(action));
    m_refs.clear();
}

void HotKeyCenter::setEscape(bool on)
{
    m_escapeWanted = on;
    updateEscape();
}

void HotKeyCenter::setMenuEscape(std::function<void()> close)
{
    m_menuClose = std::move(close);
    updateEscape();
}

void HotKeyCenter::updateEscape()
{
    // While paused, Escape stays released; setPaused(false) ends with updateEscape(), which picks
    // up any change made meanwhile.
    if (m_paused)
        return;
    if (m_escapeWanted || m_menuClose)
        registerEscape();
    else
        releaseEscape();
}

void HotKeyCenter::registerEscape()
{
    // Guards against registering twice when setEscape(true) and a menu close both ask for it.
    if (m_escapeRegistered)
        return;
    const GlobalHotKeys::Status status = m_service->registerKey(escapeIdentifier, KeyCodeMap::escapeKeyCode, 0);
    if (status == GlobalHotKeys::Status::registered)
        m_escapeRegistered = true;
    else
        RecorderLog::write(QStringLiteral("[hotkeys] Esc could not be registered"));
}

void HotKeyCenter::releaseEscape()
{
    if (!m_escapeRegistered)
        return;
    m_service->unregisterKey(escapeIdentifier);
    m_escapeRegistered = false;
}

void HotKeyCenter::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (paused) {
        releaseBindings();
        releaseEscape();
        return;
    }
    registerBindings();
    // Only the failures of this new registration are logged.
    if (!m_failures.empty()) {
        // Another program took a key while ours were given up.
        RecorderLog::write(QStringLiteral("[hotkeys] not registered again after shortcut capture: ")
                           + titles(m_failures).join(QStringLiteral("、")));
    }
    updateEscape();
}

std::optional<HotKeyAction> HotKeyCenter::actionFor(Qt::Key key, Qt::KeyboardModifiers modifiers) const
{
    const std::optional<qint64> code = KeyCodeMap::keyCode(key, modifiers);
    // A key with no code can match no binding.
    if (!code)
        return std::nullopt;
    const qint64 bits = KeyCodeMap::modifierBits(modifiers);
    // Only held actions are searched, so a refused action, or any action while paused, is not
    // taken as a shortcut.
    for (HotKeyAction action : m_refs) {
        const auto it = m_bindings.find(action);
        // Compared as the grab sees them: modifiers without an X11 meaning do not count.
        if (it != m_bindings.end() && it->second.keyCode == *code
            && KeyCodeMap::x11Modifiers(it->second.modifiers) == KeyCodeMap::x11Modifiers(bits))
            return action;
    }
    return std::nullopt;
}

bool HotKeyCenter::isShortcut(Qt::Key key, Qt::KeyboardModifiers modifiers) const
{
    return actionFor(key, modifiers).has_value();
}

void HotKeyCenter::runShortcut(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    const std::optional<HotKeyAction> action = actionFor(key, modifiers);
    if (!action)
        return;
    // As a hot key's press comes: never inside the caller.
    MainQueue::async([self = std::weak_ptr<HotKeyCenter*>(m_self), id = HotKeyActions::index(*action)] {
        if (const auto center = self.lock())
            (*center)->dispatch(id);
    });
}

void HotKeyCenter::dispatch(int id)
{
    if (id == escapeIdentifier) {
        // A copy: the action may replace onEscape while it runs.
        if (const std::function<void()> close = m_menuClose) {
            close();
            return;
        }
        if (const std::function<void()> action = onEscape)
            action();
        return;
    }
    const std::optional<HotKeyAction> action = HotKeyActions::fromIndex(id);
    if (!action)
        return;
    auto it = handlers.find(*action);
    // An action with no handler, or an empty one, is ignored.
    if (it == handlers.end() || !it->second)
        return;
    // Copied, as for Escape, since the handler may change the handlers map while it runs.
    const std::function<void()> handler = it->second;
    handler();
}

std::vector<HotKeyAction> HotKeyCenter::registerAtLaunch(Prefs& prefs)
{
    const KeyBindingMap& bindings = prefs.bindings();
    const std::vector<HotKeyAction> failed = apply(bindings);
    RecorderLog::write(launchLogLine(bindings.size(), failed));
    if (!failed.empty())
        prefs.setHotkeyMessage([failed] { return Prefs::shortcutsTakenMessage(titles(failed)); });
    return failed;
}

QString HotKeyCenter::launchLogLine(std::size_t bindingCount, const std::vector<HotKeyAction>& failures)
{
    // The count is of bindings, not successes: 15 bindings with two refused give "[hotkeys]
    // registered 15, failed 2" followed by the two titles.
    QString line = QStringLiteral("[hotkeys] registered %1, failed %2").arg(bindingCount).arg(failures.size());
    if (!failures.empty())
        line += QStringLiteral("：") + titles(failures).join(QStringLiteral("、"));
    return line;
}

QStringList HotKeyCenter::titles(const std::vector<HotKeyAction>& actions)
{
    QStringList out;
    for (HotKeyAction action : actions)
        out << HotKeyActions::title(action);
    return out;
}

} // namespace corvessa

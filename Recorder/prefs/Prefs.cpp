/*
 * Keeps one process-wide settings object and writes every change through to the user-defaults
 * store. The object is built lazily under a mutex: first the save-folder bookmark, then each table
 * row in order, then the shortcut map. set(), the folder setters and the binding setters store
 * their value before emitting changed(key), so a listener sees the stored value. snapshot() and
 * apply() walk the same table for profiles, and apply() then merges the shortcuts and registers
 * them again. The save folder follows its SecurityScope bookmark, which is resolved again at each
 * check and mirrored into m_saveFolder and the plain key.
 */
#include "prefs/Prefs.h"

#include "platform/DisplayList.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/XdgPaths.h"
#include "prefs/HotKeyBindings.h"
#include "prefs/HotKeyCenter.h"
#include "prefs/Loc.h"
#include "prefs/PrefsTable.h"
#include "prefs/RecorderModelServices.h"
#include "prefs/SecurityScope.h"
#include "prefs/VideoQuality.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace corvessa {

namespace {

const QString kSaveFolderKey = QStringLiteral("saveFolder");

// Used when no screen is known at all.
constexpr double kFallbackScreenWidth = 1728;
constexpr double kFallbackScreenHeight = 1080;

UserDefaults& store()
{
    return UserDefaults::standard();
}

std::mutex& sharedMutex()
{
    static std::mutex m;
    return m;
}

std::unique_ptr<Prefs>& sharedSlot()
{
    static std::unique_ptr<Prefs> slot;
    return slot;
}

} // namespace

// Creation runs under the mutex, so two threads asking at once still build only one instance.
Prefs& Prefs::shared()
{
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        slot.reset(new Prefs());
        // Observers live on the main thread, whichever thread asked first.
        if (QCoreApplication* app = QCoreApplication::instance(); app && slot->thread() != app->thread())
            slot->moveToThread(app->thread());
    }
    return *slot;
}

// The old instance is moved out under the lock but destroyed after the lock is released; shared()
// then builds the replacement.
void Prefs::resetShared()
{
    std::unique_ptr<Prefs> old;
    {
        std::lock_guard lock(sharedMutex());
        old = std::move(sharedSlot());
    }
    old.reset();
    shared();
}

Prefs::~Prefs() = default;

Prefs::Prefs()
{
    // The recordings folder follows its bookmark; the plain key is only a mirror.
    // Resolving deletes a bookmark that cannot be used, so read its folder first.
    const auto bookmarked = SecurityScope::bookmarkedFolder(kSaveFolderKey);
    // When the bookmark cannot be resolved, the plain key is removed, and the folder read from the
    // bookmark before resolving is kept as m_unusableSaveFolder ("" when there was none).
    if (const auto folder = SecurityScope::resolve(kSaveFolderKey)) {
        m_saveFolder = *folder;
    } else {
        m_saveFolder.clear();
        m_unusableSaveFolder = bookmarked.value_or(QString());
        store().remove(kSaveFolderKey);
    }

    // In table order: a row may derive its value from those read before it.
    for (const PrefsTable::Row& row : PrefsTable::rows()) {
        // Only rows with a key have a slot in m_values; the other rows are skipped here.
        if (row.key)
            m_values[size_t(*row.key)] = row.startValue(*this);
    }
    m_bindings = HotKeyBindings::load(store());
}

// ---- Setters: publish, store as given, announce ----

QString Prefs::name(Key key)
{
    // The name comes from the enumerator itself, so Key::outputSize gives "outputSize".
    return QString::fromLatin1(QMetaEnum::fromType<Key>().valueToKey(int(key)));
}

void Prefs::set(Key key, Value value)
{
    // at() throws for saveFolder, bindings, hotkeyMessage and isRecording, because their indices
    // start at storedCount, past the end of the array.
    Value& slot = m_values.at(size_t(key));
    // Another type would break the typed accessors: a caller's mistake.
    Q_ASSERT(slot.index() == value.index());
    // In builds where Q_ASSERT does nothing, a value of the wrong type is dropped without a word:
    // nothing is stored or announced.
    if (slot.index() != value.index())
        return;
    // The slot and the store are updated before changed() fires, so a listener that reads
    // value(key) gets the new value.
    slot = std::move(value);
    PrefsTable::row(key).write(slot);
    emit changed(key);
}

void Prefs::putSaveFolder(const QString& value)
{
    m_saveFolder = value;
    // An empty path removes the key rather than storing "", so the mirror is absent whenever no
    // folder is usable.
    if (m_saveFolder.isEmpty())
        store().remove(kSaveFolderKey);
    else
        store().setString(kSaveFolderKey, m_saveFolder);
    emit changed(Key::saveFolder);
}

void Prefs::storeBindings()
{
    HotKeyBindings::save(store(), m_bindings);
    emit changed(Key::bindings);
}

void Prefs::setBindings(const KeyBindingMap& value)
{
    m_bindings = value;
    storeBindings();
}

void Prefs::setBinding(HotKeyAction action, const KeyBinding& binding)
{
    m_bindings[action] = binding;
    storeBindings();
}

void Prefs::removeBinding(HotKeyAction action)
{
    m_bindings.erase(action);
    storeBindings();
}

std::optional<QString> Prefs::hotkeyMessage() const
{
    // The wording is called on each read, so the text follows the current language; with no
    // wording set, the result is none.
    return m_hotkeyMessage ? std::optional(m_hotkeyMessage()) : std::nullopt;
}

void Prefs::setHotkeyMessage(std::function<QString()> wording)
{
    m_hotkeyMessage = std::move(wording);
    emit changed(Key::hotkeyMessage);
}

void Prefs::setHotkeyMessage(const std::optional<QString>& text)
{
    // The text is copied into the lambda; none clears the message by storing an empty function.
    setHotkeyMessage(text ? std::function<QString()>([text = *text] { return text; }) : nullptr);
}

void Prefs::setIsRecording(bool value)
{
    m_isRecording = value;
    emit changed(Key::isRecording);
}

// ---- Profiles ----

QJsonObject Prefs::snapshot() const
{
    QJsonObject s;
    for (const PrefsTable::Row& row : PrefsTable::rows()) {
        if (row.inProfile)
            s.insert(row.name(), row.current(*this));
    }
    s.insert(HotKeyBindings::defaultsKey, HotKeyBindings::toJson(m_bindings));
    return s;
}

void Prefs::apply(const QJsonObject& settings)
{
    for (const PrefsTable::Row& row : PrefsTable::rows()) {
        if (!row.inProfile)
            continue;
        // A missing entry, or one that fails its check, gives none, so that setting keeps its
        // value while the others still apply.
        if (const auto v = row.profileValue(settings))
            row.assign(*this, *v);
    }

    // Shortcuts: a malformed object changes nothing; a well-formed one replaces
    // the bindings of the actions it names and keeps the others.
    if (const auto decoded = HotKeyBindings::fromJson(settings.value(HotKeyBindings::defaultsKey))) {
        // The merge starts from the current map, so actions the object does not name keep their
        // bindings.
        KeyBindingMap merged = m_bindings;
        for (const auto& [action, binding] : *decoded) {
            // A global shortcut without command or control would swallow ordinary
            // typing everywhere; such an entry keeps the current binding.
            if (binding.modifiers & (KeyBinding::command | KeyBinding::control))
                merged[action] = binding;
        }
        // setBindings stores and announces the merged map; only then is it registered again with
        // the hotkey center.
        setBindings(merged);
        HotKeyCenter::shared().apply(m_bindings);
    }
}

QString Prefs::shortcutsTakenMessage(const QStringList& titles)
{
    return Loc::text(QStringLiteral("These shortcuts are used by other apps:"))
        + titles.join(QStringLiteral("、"))
        + Loc::text(QStringLiteral(". Please change them in Settings."));
}

// ---- Derived values ----

std::optional<int> Prefs::maxShortSide() const
{
    // For example, outputSize 0 or -1 gives none (native size), and 1080 gives 1080.
    return outputSize() >= 1 ? std::optional(outputSize()) : std::nullopt;
}

int Prefs::engineFps() const
{
    // For example, fps 0 or 240 gives 30, and 60 passes through.
    return fps() >= 1 && fps() <= 120 ? fps() : 30;
}

double Prefs::bitRateMbps() const
{
    return VideoQuality::mbps(qualityTier(), customMbps());
}

VideoDimensions Prefs::outputPixels(int shortSide)
{
    // The recorder model's capabilities come first; otherwise the primary display's frame times
    // its scale gives pixels, so 1440x900 at scale 2 gives 2880x1800.
    if (const RecorderModelServices* model = RecorderModelServices::shared()) {
        if (const auto caps = model->screenCapabilities())
            return caps->pixels(shortSide);
    }
    if (const auto displays = DisplayList::current()) {
        if (const auto main = displays->primary())
            return screenOutputPixels(main->frame.width() * main->scale, main->frame.height() * main->scale, shortSide);
    }
    return screenOutputPixels(kFallbackScreenWidth, kFallbackScreenHeight, shortSide);
}

VideoDimensions Prefs::screenOutputPixels(double w, double h, int shortSide)
{
    // The negated test also catches NaN, which fails every comparison; zero or negative sizes fall
    // back as well.
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) {
        w = kFallbackScreenWidth;
        h = kFallbackScreenHeight;
    }
    const double smaller = std::min(w, h);
    // Only downscaling happens: a short side of 0 or less, or one not below the screen's, keeps
    // the native size. Example: 2880x1800 with 1080 gives w = 2880*1080/1800 = 1728 and h = 1080.
    if (shortSide > 0 && smaller > shortSide) {
        // Multiply before dividing, so the short side comes out as exactly shortSide.
        w = w * shortSide / smaller;
        h = h * shortSide / smaller;
    }
    const auto even = [](double v) {
        // The value is capped at INT_MAX, truncated, then rounded down to even, so 1727.9 becomes
        // 1727 and then 1726.
        const qint64 n = qint64(std::min(v, double(std::numeric_limits<int>::max())));
        return int(n / 2 * 2);
    };
    return {even(w), even(h)};
}

// ---- Recordings folder ----

bool Prefs::hasValidSaveFolder()
{
    // Each call resolves the bookmark again. On failure, a non-empty folder is remembered as
    // unusable and cleared, and the clearing announces saveFolder; an already empty folder is left
    // alone, so nothing is announced.
    const auto folder = SecurityScope::resolve(kSaveFolderKey);
    if (!folder) {
        if (!m_saveFolder.isEmpty()) {
            m_unusableSaveFolder = m_saveFolder;
            putSaveFolder(QString());
        }
        return false;
    }
    m_unusableSaveFolder.clear();
    // The folder is stored only when the path differs, so repeated checks emit no changed().
    if (*folder != m_saveFolder)
        putSaveFolder(*folder);
    return true;
}

bool Prefs::setSaveFolder(const QString& folder)
{
    // The folder shown afterwards is whatever the bookmark resolves to, not the argument. The
    // result is true only when both the save and the resolve succeed, and a failed resolve leaves
    // m_unusableSaveFolder as it was.
    const bool saved = SecurityScope::save(folder, kSaveFolderKey);
    const auto resolved = SecurityScope::resolve(kSaveFolderKey);
    // Follow the bookmark, so an unusable choice never shows as the folder.
    if (resolved)
        m_unusableSaveFolder.clear();
    putSaveFolder(resolved.value_or(QString()));
    return saved && resolved.has_value();
}

QString Prefs::saveFolderDisplay()
{
    // This resolves the bookmark once; the line below resolves it a second time to get the path.
    if (hasValidSaveFolder()) {
        if (const auto folder = SecurityScope::resolve(kSaveFolderKey)) {
            const QString home = QDir::cleanPath(XdgPaths::home());
            // Whole folder names only: /home/al must not shorten /home/alice.
            if (home != QStringLiteral("/") && (*folder == home || folder->startsWith(home + QLatin1Char('/'))))
                return QStringLiteral("~") + folder->mid(home.size());
            return *folder;
        }
    }
    return Loc::text(QStringLiteral("Not Configured"));
}

QString Prefs::unwritableFolderText(const QString& folder)
{
    // The translated text's %@ is filled with the path in native separators.
    return Loc::fill(Loc::text(QStringLiteral("Recordings can't be saved in %@: the folder can't be written to. "
                                              "Choose another one.")),
                     QDir::toNativeSeparators(folder));
}

QString Prefs::folderChooserStart()
{
    if (const auto folder = SecurityScope::resolve(kSaveFolderKey))
        return *folder;
    const QString videos = XdgPaths::videosDir();
    if (QFileInfo(videos).isDir())
        return videos;
    return XdgPaths::home();
}

} // namespace corvessa

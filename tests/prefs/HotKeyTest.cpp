/*
 * Tests the hot-key preferences: the list of fifteen actions with their names, titles and default
 * keys; how a binding is shown as text, in menus and in translated sentences; how a binding reads
 * and writes JSON; and how stored bindings are loaded, repaired and kept. The HotKeyTest fixture
 * gives each test a private home through TempHome and resets the interface to English before and
 * after it. Tests that read stored data first plant raw bytes under the "hotkeys" key with
 * store(), then call HotKeyBindings::load(). Expected maps are built from
 * HotKeyBindings::defaults() plus the few changed actions.
 */
#include "platform/core/KeyCodeMap.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/XdgPaths.h"
#include "prefs/HotKeyAction.h"
#include "prefs/HotKeyBindings.h"
#include "prefs/KeyBinding.h"
#include "prefs/Loc.h"
#include "support/English.h"
#include "support/TempHome.h"

#include <QAction>
#include <QFont>
#include <QTextLayout>
#include <QTextOption>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace corvessa;
using namespace Qt::StringLiterals;

namespace {

// Control (0x1000) plus option (0x800), which display() shows as "Ctrl+Alt" and which JSON holds
// as 6144. Every default binding and every repaired binding carries this modifier set.
constexpr qint64 kCtrlOpt = 0x1800;

// A private home with its own defaults file, English texts unless a test loads
// a table.
class HotKeyTest : public ::testing::Test {
protected:
    // Setting English on both sides means a test that switches language leaves the next test on
    // English.
    void SetUp() override { test::useEnglish(); }
    void TearDown() override { test::useEnglish(); }

    // Switches the interface to a made-up German table.
    void useGerman(const QJsonObject& table)
    {
        // The German table is written into the temporary home. The table directory and the stored
        // language must both be set before Loc::load(), and the ASSERT confirms that load actually
        // picked up "de".
        const QString dir = m_home.file(u"lang"_s);
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile f(dir + u"/de.json"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(table).toJson());
        f.close();
        Loc::setTableDirectory(dir);
        UserDefaults::standard().setString(u"language"_s, u"de"_s);
        Loc::load();
        ASSERT_EQ(Loc::code(), u"de"_s);
    }

    // Writes raw bytes, not going through save(), so that tests can plant malformed or legacy data
    // exactly as given.
    static void store(const QByteArray& json) { UserDefaults::standard().setData(u"hotkeys"_s, json); }

    // Starts from all fifteen defaults and overrides only the listed actions. A repeated action
    // takes the last binding given.
    static KeyBindingMap withDefaults(std::initializer_list<std::pair<HotKeyAction, KeyBinding>> changes)
    {
        KeyBindingMap m = HotKeyBindings::defaults();
        for (const auto& [action, binding] : changes)
            m[action] = binding;
        return m;
    }

    test::TempHome m_home;
};

// The one stored binding {"<name>": {"keyCode": code, "modifiers": mods}}.
QByteArray one(const char* name, qint64 code, qint64 mods)
{
    // Compact output, so one("pen", 2, 0x1100) gives {"pen":{"keyCode":2,"modifiers":4352}}.
    return QJsonDocument(QJsonObject{{QString::fromLatin1(name), QJsonObject{{"keyCode", code}, {"modifiers", mods}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// --- Actions ---------------------------------------------------------------

TEST_F(HotKeyTest, FifteenActionsInIndexOrderWithNamesTitlesAndDefaultKeys)
{
    struct Row {
        HotKeyAction action;
        const char* raw;
        const char* title;
        qint64 keyCode;
        const char* shown;
    };
    // Rows are in index order. Row i must match allCases()[i], and each default key is shown with
    // Ctrl+Alt, for example key code 15 shows as "Ctrl+Alt+R".
    const Row rows[] = {
        {HotKeyAction::start, "start", "Start Recording", 15, "Ctrl+Alt+R"},
        {HotKeyAction::pause, "pause", "Pause / Resume", 35, "Ctrl+Alt+P"},
        {HotKeyAction::stop, "stop", "Stop Recording", 1, "Ctrl+Alt+S"},
        {HotKeyAction::muteMic, "muteMic", "Mute Microphone", 46, "Ctrl+Alt+M"},
        {HotKeyAction::toggleBar, "toggleBar", "Show / Hide Toolbar", 4, "Ctrl+Alt+H"},
        {HotKeyAction::focus, "focus", "Toggle Magnifier", 3, "Ctrl+Alt+F"},
        {HotKeyAction::zoomIn, "zoomIn", "Zoom In", 30, "Ctrl+Alt+]"},
        {HotKeyAction::zoomOut, "zoomOut", "Zoom Out", 33, "Ctrl+Alt+["},
        {HotKeyAction::focusMode, "focusMode", "Switch Magnifier Mode", 5, "Ctrl+Alt+G"},
        {HotKeyAction::focusReselect, "focusReselect", "Re-select Magnifier Region", 14, "Ctrl+Alt+E"},
        {HotKeyAction::pen, "pen", "Toggle Pen", 2, "Ctrl+Alt+D"},
        {HotKeyAction::restart, "restart", "Restart Recording", 45, "Ctrl+Alt+N"},
        {HotKeyAction::cancel, "cancel", "Cancel Recording", 8, "Ctrl+Alt+C"},
        {HotKeyAction::prompter, "prompter", "Show / Hide Teleprompter", 17, "Ctrl+Alt+T"},
        {HotKeyAction::cameraFullScreen, "cameraFullScreen", "Toggle Full-Screen Camera", 9, "Ctrl+Alt+V"},
    };
    const auto& all = HotKeyActions::allCases();
    // Checking the size first keeps rows[i] in bounds inside the loop.
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(all[i], r.action);
        EXPECT_EQ(HotKeyActions::index(r.action), int(i));
        EXPECT_EQ(HotKeyActions::fromIndex(qint64(i)), r.action);
        EXPECT_EQ(HotKeyActions::rawValue(r.action), QString::fromLatin1(r.raw));
        EXPECT_EQ(HotKeyActions::fromRawValue(QString::fromLatin1(r.raw)), r.action);
        EXPECT_EQ(HotKeyActions::title(r.action), QString::fromUtf8(r.title));
        EXPECT_EQ(HotKeyActions::defaultKeyCode(r.action), r.keyCode);
        EXPECT_EQ(KeyBinding::defaultFor(r.action), (KeyBinding{r.keyCode, kCtrlOpt}));
        EXPECT_EQ(KeyBinding::defaultFor(r.action).display(), QString::fromUtf8(r.shown));
    }
}

TEST_F(HotKeyTest, ActionsAreFoundOnlyByTheirExactName)
{
    // Name lookup is case-sensitive: "Start" fails while "start" works. Unknown names fail, and so
    // does the empty name.
    EXPECT_EQ(HotKeyActions::fromRawValue(u"Start"_s), std::nullopt);
    EXPECT_EQ(HotKeyActions::fromRawValue(u"record"_s), std::nullopt);
    EXPECT_EQ(HotKeyActions::fromRawValue(u""_s), std::nullopt);
    // Valid indices run from 0 to 14, so -1 and 15, one past the end, are both rejected.
    EXPECT_EQ(HotKeyActions::fromIndex(-1), std::nullopt);
    EXPECT_EQ(HotKeyActions::fromIndex(15), std::nullopt);
    EXPECT_EQ(HotKeyActions::fromIndex(999), std::nullopt);
}

TEST_F(HotKeyTest, TitlesAndKeyNamesFollowTheInterfaceLanguage)
{
    useGerman({{"Start Recording", "Aufnahme starten"}, {"Space", "Leertaste"}, {"Return", "Eingabetaste"},
               {"Key %@", "Taste %@"}});
    // title() goes through the loaded table, while englishTitle() always gives the untranslated
    // text.
    EXPECT_EQ(HotKeyActions::title(HotKeyAction::start), u"Aufnahme starten"_s);
    EXPECT_EQ(HotKeyActions::englishTitle(HotKeyAction::start), u"Start Recording"_s);
    EXPECT_EQ(HotKeyActions::title(HotKeyAction::stop), u"Stop Recording"_s); // no entry: English
    EXPECT_EQ(KeyBinding::keyName(49), u"Leertaste"_s);
    EXPECT_EQ(KeyBinding::keyName(36), u"Eingabetaste"_s);
    // Key 53 has no name, so the "Key %@" pattern is translated and the number is put in place of
    // %@.
    EXPECT_EQ(KeyBinding::keyName(53), u"Taste 53"_s);
    // 0x1100 is control plus command, shown as Ctrl+Super. The key name inside the display text is
    // translated too.
    EXPECT_EQ((KeyBinding{49, 0x1100}).display(), u"Ctrl+Super+Leertaste"_s);
    // "A" has no entry in the German table, so the name passes through unchanged.
    EXPECT_EQ(KeyBinding::keyName(0), u"A"_s);
}

// --- Key names and display -------------------------------------------------

TEST_F(HotKeyTest, SixtyFourNamedKeys)
{
    // The count of 64 together with the set's size shows that no two codes share a name.
    const auto names = KeyBinding::names();
    EXPECT_EQ(names.size(), 64u);
    std::set<QString> distinct;
    for (const auto& [code, name] : names)
        distinct.insert(name);
    EXPECT_EQ(distinct.size(), 64u);

    EXPECT_EQ(KeyBinding::keyName(6), u"Z"_s);
    EXPECT_EQ(KeyBinding::keyName(29), u"0"_s);
    EXPECT_EQ(KeyBinding::keyName(49), u"Space"_s);
    EXPECT_EQ(KeyBinding::keyName(36), u"Return"_s);
    EXPECT_EQ(KeyBinding::keyName(123), u"\u2190"_s);
    EXPECT_EQ(KeyBinding::keyName(124), u"\u2192"_s);
    EXPECT_EQ(KeyBinding::keyName(126), u"\u2191"_s);
    EXPECT_EQ(KeyBinding::keyName(125), u"\u2193"_s);
    EXPECT_EQ(KeyBinding::keyName(122), u"F1"_s);
    EXPECT_EQ(KeyBinding::keyName(111), u"F12"_s);
    EXPECT_EQ(KeyBinding::keyName(42), u"\\"_s);
    EXPECT_EQ(KeyBinding::keyName(39), u"'"_s);
}

TEST_F(HotKeyTest, KeysWithoutANameShowTheirNumber)
{
    EXPECT_EQ(KeyBinding::keyName(53), u"Key 53"_s);
    EXPECT_EQ(KeyBinding::keyName(-5), u"Key -5"_s);
    // 1 << 40 is printed in full, so the code is not cut to 32 bits when it is formatted.
    EXPECT_EQ(KeyBinding::keyName(1LL << 40), u"Key 1099511627776"_s);
}

TEST_F(HotKeyTest, DisplayNamesTheModifiersInFixedOrderBeforeTheKey)
{
    // 0x1B00 sets all four named bits. The output order stays Ctrl, Alt, Shift, Super whatever the
    // bit values are.
    EXPECT_EQ((KeyBinding{0, 0x1B00}).display(), u"Ctrl+Alt+Shift+Super+A"_s);
    EXPECT_EQ((KeyBinding{53, 0x1000}).display(), u"Ctrl+Key 53"_s);
    EXPECT_EQ((KeyBinding{35, 0x1800}).display(), u"Ctrl+Alt+P"_s);
    EXPECT_EQ((KeyBinding{1, 0x300}).display(), u"Shift+Super+S"_s);
    EXPECT_EQ((KeyBinding{49, 0}).display(), u"Space"_s);
    // Bits without a name show nothing.
    EXPECT_EQ((KeyBinding{15, 0x10000 | 0x400 | 0x100}).display(), u"Super+R"_s);
}

// The texts written with the other platform's symbols read in Linux words: a
// run before a key joins it with "+", a modifier named on its own stays alone.
TEST_F(HotKeyTest, LinuxFormRewritesSymbolRuns)
{
    // A run of symbols before a key becomes "Ctrl+Alt+T". A lone symbol becomes just its word,
    // with no "+" added.
    EXPECT_EQ(KeyBinding::linuxForm(u"Press ⌃⌥T to show"_s), u"Press Ctrl+Alt+T to show"_s);
    EXPECT_EQ(KeyBinding::linuxForm(u"Include ⌘ or ⌃, or else"_s), u"Include Super or Ctrl, or else"_s);
    EXPECT_EQ(KeyBinding::linuxForm(u"⌃⌥] と ⌃⌥[ で、⌘ または ⌃。"_s), u"Ctrl+Alt+] と Ctrl+Alt+[ で、Super または Ctrl。"_s);
    EXPECT_EQ(KeyBinding::linuxForm(u"⌘ 또는 ⌃를"_s), u"Super 또는 Ctrl를"_s);
    EXPECT_EQ(KeyBinding::linuxForm(u"⇧⌘"_s), u"Shift+Super"_s);
    EXPECT_EQ(KeyBinding::linuxForm(u"No keys here."_s), u"No keys here."_s);

    // The menus' key column: Qt calls the Super key "Meta".
    EXPECT_EQ(KeyBinding::menuText(u"Meta+Shift+p"_s), u"Shift+Super+P"_s);
    // A text with no Meta passes through as it is, and an empty text stays empty.
    EXPECT_EQ(KeyBinding::menuText(u"Ctrl+,"_s), u"Ctrl+,"_s);
    EXPECT_TRUE(KeyBinding::menuText(QString()).isEmpty());
    QAction action;
    // Qt already shows Ctrl+Alt+D in its own words, so the title stays bare and the lowercase key
    // is made uppercase in the shortcut.
    KeyBinding::setMenuKey(action, u"Pen"_s, u"Ctrl+Alt+d"_s);
    EXPECT_EQ(action.text(), u"Pen"_s) << "Qt writes it as we do";
    EXPECT_EQ(action.shortcut(), QKeySequence(u"Ctrl+Alt+D"_s));
    // Qt would show Meta, so setMenuKey adds its own key column after a tab, in Super words, while
    // the shortcut still uses Qt's Meta.
    KeyBinding::setMenuKey(action, u"Pen"_s, u"Meta+d"_s);
    EXPECT_EQ(action.text(), u"Pen\tSuper+D"_s);
    EXPECT_EQ(action.shortcut(), QKeySequence(u"Meta+D"_s));
}

// No text a user reads holds the other platform's key symbols: any binding's
// text and menu key, under every modifier set, and every text of the tables
// in every language.
TEST_F(HotKeyTest, NoTextShownHoldsTheOtherPlatformsKeySymbols)
{
    // These are the four symbols that linuxForm rewrites. A text passes when it contains none of
    // them.
    const QString symbols = u"\u2303\u2325\u21E7\u2318"_s;
    const auto clean = [&](const QString& text) {
        return std::none_of(text.begin(), text.end(), [&](QChar c) { return symbols.contains(c); });
    };
    const qint64 bits[] = {KeyBinding::control, KeyBinding::option, KeyBinding::shift, KeyBinding::command};
    // Every named key is combined with all 16 subsets of the four modifiers. Bit i of set chooses
    // bits[i], so set 5 means control plus shift.
    for (const auto& [code, name] : KeyBinding::names()) {
        for (int set = 0; set < 16; ++set) {
            KeyBinding binding{code, 0};
            for (int i = 0; i < 4; ++i)
                binding.modifiers |= set & (1 << i) ? bits[i] : 0;
            EXPECT_TRUE(clean(binding.display())) << binding.display().toStdString();
            EXPECT_TRUE(clean(KeyBinding::menuText(binding.keyEquivalent()))) << binding.display().toStdString();
        }
    }

    // The key list is taken from the German table once and then looked up in every language. A
    // language with no entry for a key falls through to whatever Loc::text gives for it.
    UserDefaults::standard().setString(u"language"_s, u"de"_s);
    Loc::load();
    const QList<QString> keys = Loc::table().keys();
    // Guards against an empty or unloaded table, which would make the loop below check nothing.
    ASSERT_GT(keys.size(), 400);
    for (const Loc::Lang& language : Loc::available()) {
        UserDefaults::standard().setString(u"language"_s, language.code);
        Loc::load();
        for (const QString& key : keys)
            EXPECT_TRUE(clean(Loc::text(key))) << language.code.toStdString() << ": " << Loc::text(key).toStdString();
    }
}

TEST_F(HotKeyTest, EveryNamedKeyCanBeGrabbedOnX11)
{
    // A named key with no X11 keysym could not be grabbed as a global shortcut.
    for (const auto& [code, name] : KeyBinding::names())
        EXPECT_TRUE(KeyCodeMap::keysym(code).has_value()) << name.toStdString();
    for (HotKeyAction action : HotKeyActions::allCases()) {
        const KeyBinding b = KeyBinding::defaultFor(action);
        EXPECT_TRUE(KeyCodeMap::keysym(b.keyCode).has_value());
        EXPECT_EQ(KeyCodeMap::x11Modifiers(b.modifiers), 4u | 8u); // ControlMask | Mod1Mask
    }
}

TEST_F(HotKeyTest, CarbonKeepsOnlyTheFourModifiers)
{
    // Control maps to 0x1000 and Meta maps to command 0x100, so together they give 0x1100.
    EXPECT_EQ(KeyBinding::carbon(Qt::ControlModifier | Qt::MetaModifier), 0x1100);
    EXPECT_EQ(KeyBinding::carbon(Qt::AltModifier), 0x800);
    EXPECT_EQ(KeyBinding::carbon(Qt::ShiftModifier), 0x200);
    // Qt has no Caps Lock flag; the keypad and group-switch flags stand in for
    // "other flags".
    EXPECT_EQ(KeyBinding::carbon(Qt::KeypadModifier), 0);
    EXPECT_EQ(KeyBinding::carbon(Qt::GroupSwitchModifier | Qt::KeypadModifier), 0);
}

// --- A binding's JSON ------------------------------------------------------

TEST_F(HotKeyTest, BindingJsonHasBothIntegerMembers)
{
    // Member order in the compact output is fixed, keyCode first and then modifiers.
    EXPECT_EQ(QJsonDocument((KeyBinding{15, 6144}).toJson()).toJson(QJsonDocument::Compact),
              R"({"keyCode":15,"modifiers":6144})");
    // Extra members are ignored when reading.
    EXPECT_EQ(KeyBinding::fromJson(QJsonObject{{"keyCode", 15}, {"modifiers", 6144}, {"extra", "x"}}),
              (KeyBinding{15, 6144}));
    // A double with an integral value is accepted as an integer.
    EXPECT_EQ(KeyBinding::fromJson(QJsonObject{{"keyCode", 15.0}, {"modifiers", 6144}}), (KeyBinding{15, 6144}));
    // There is no range check: a negative key code and a 40-bit modifier set both come back
    // unchanged.
    EXPECT_EQ(KeyBinding::fromJson(QJsonObject{{"keyCode", -1}, {"modifiers", qint64(1) << 40}}),
              (KeyBinding{-1, qint64(1) << 40}));

    // Each entry is rejected: a member is missing, a member has the wrong type (string, bool or
    // null), the number is fractional or too large for an integer, or the value is not an object
    // at all.
    const QJsonValue bad[] = {
        QJsonObject{{"keyCode", 15}},
        QJsonObject{{"modifiers", 6144}},
        QJsonObject{{"keyCode", "15"}, {"modifiers", 6144}},
        QJsonObject{{"keyCode", 15}, {"modifiers", true}},
        QJsonObject{{"keyCode", 15}, {"modifiers", QJsonValue::Null}},
        QJsonObject{{"keyCode", 1.5}, {"modifiers", 6144}},
        QJsonObject{{"keyCode", 1e30}, {"modifiers", 6144}},
        QJsonArray{15, 6144},
        QJsonValue(15),
    };
    for (const QJsonValue& v : bad)
        EXPECT_EQ(KeyBinding::fromJson(v), std::nullopt) << QJsonDocument(QJsonObject{{"v", v}}).toJson().toStdString();
}

// --- Stored bindings -------------------------------------------------------

TEST_F(HotKeyTest, WithoutStoredBindingsEveryActionHasItsDefault)
{
    const KeyBindingMap m = HotKeyBindings::load();
    ASSERT_EQ(m.size(), 15u);
    for (const auto& [action, binding] : m) {
        EXPECT_EQ(binding, KeyBinding::defaultFor(action));
        EXPECT_EQ(binding.modifiers, kCtrlOpt);
    }
    EXPECT_FALSE(UserDefaults::standard().contains(u"hotkeys"_s));
}

TEST_F(HotKeyTest, BindingsAreStoredAsCompactJsonData)
{
    // save() stores compact JSON bytes as data, so reading the same key as a dictionary gives
    // nothing.
    HotKeyBindings::save({{HotKeyAction::start, {15, 6144}}});
    const auto data = UserDefaults::standard().data(u"hotkeys"_s);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, R"({"start":{"keyCode":15,"modifiers":6144}})");
    EXPECT_EQ(UserDefaults::standard().dictionary(u"hotkeys"_s), std::nullopt);
}

TEST_F(HotKeyTest, StoredBindingsSurviveAReopen)
{
    const KeyBindingMap changed = withDefaults({{HotKeyAction::pen, {2, 0x1100}},
                                                {HotKeyAction::stop, {122, 0x1300}},
                                                {HotKeyAction::focus, {49, 0x100}}});
    HotKeyBindings::save(changed);
    // Reopening reads the defaults file again, so the map must survive the write to disk and not
    // only sit in memory. The next two lines check the byte form and the JSON-object form each
    // round-trip on their own.
    UserDefaults::reopenStandard();
    EXPECT_EQ(HotKeyBindings::load(), changed);
    EXPECT_EQ(HotKeyBindings::decode(HotKeyBindings::encode(changed)), changed);
    EXPECT_EQ(HotKeyBindings::fromJson(HotKeyBindings::toJson(changed)), changed);
}

TEST_F(HotKeyTest, AStoredBindingForOneActionKeepsTheOthersAtTheirDefaults)
{
    store(one("pen", 2, 0x1100));
    EXPECT_EQ(HotKeyBindings::load(), withDefaults({{HotKeyAction::pen, {2, 0x1100}}}));
}

TEST_F(HotKeyTest, UnreadableStoredBindingsGiveAllDefaultsAndAreKept)
{
    // Any one of these inputs makes load() fall back to all defaults instead of keeping the
    // readable parts.
    const QByteArray bad[] = {
        R"({"start":{"keyCode":15,"modifiers":6144},"pen":{"keyCode":2}})", // one lacks "modifiers"
        R"({"pen":{"keyCode":"2","modifiers":4352}})",                      // text, not a number
        R"({"pen":{"keyCode":2.5,"modifiers":4352}})",                      // not an integer
        R"({"pen":{"keyCode":2,"modifiers":4352},"record":7})",             // a bad unknown member spoils all
        R"({"pen":{"keyCode":2,"modifiers":4352})",                         // truncated
        R"([{"keyCode":2,"modifiers":4352}])",                              // not an object
        R"("pen")",
        "",
        "\xff\xfe{}",
    };
    for (const QByteArray& json : bad) {
        SCOPED_TRACE(json.toStdString());
        store(json);
        EXPECT_EQ(HotKeyBindings::load(), HotKeyBindings::defaults());
        // The unreadable bytes stay in place, so a failed read never destroys what the user had
        // stored.
        EXPECT_EQ(UserDefaults::standard().data(u"hotkeys"_s), json); // not overwritten
    }
    // Every failure above must be written to the log file under this tag.
    QFile log(XdgPaths::logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("[hotkeys] stored shortcuts unreadable"));
}

TEST_F(HotKeyTest, StoredBindingsOfAnotherTypeReadAsAbsent)
{
    // The same content stored as a dictionary and not as data is not read at all, so load() gives
    // defaults.
    UserDefaults::standard().setDictionary(u"hotkeys"_s,
                                           QJsonObject{{"pen", QJsonObject{{"keyCode", 2}, {"modifiers", 0x1100}}}});
    EXPECT_EQ(HotKeyBindings::load(), HotKeyBindings::defaults());
}

TEST_F(HotKeyTest, MembersNamingNoActionAreDropped)
{
    // "record" names no action, and neither does "Pen", because names are case-sensitive. Both are
    // dropped and "pen" still applies.
    store(R"({"record":{"keyCode":0,"modifiers":4096},"pen":{"keyCode":2,"modifiers":4352},"Pen":{"keyCode":3,"modifiers":4352}})");
    EXPECT_EQ(HotKeyBindings::load(), withDefaults({{HotKeyAction::pen, {2, 0x1100}}}));
}

TEST_F(HotKeyTest, BindingsFromAProfileMustBeAnObject)
{
    // Unlike load(), fromJson reports anything that is not an object as nullopt.
    EXPECT_EQ(HotKeyBindings::fromJson(QJsonValue(5)), std::nullopt);
    EXPECT_EQ(HotKeyBindings::fromJson(QJsonValue(u"pen"_s)), std::nullopt);
    EXPECT_EQ(HotKeyBindings::fromJson(QJsonArray{}), std::nullopt);
    // Only the actions named; no defaults and no repairs.
    EXPECT_EQ(HotKeyBindings::fromJson(QJsonObject{{"pen", QJsonObject{{"keyCode", 2}, {"modifiers", 0x800}}}}),
              (KeyBindingMap{{HotKeyAction::pen, {2, 0x800}}}));
}

// --- Repairs ---------------------------------------------------------------

TEST_F(HotKeyTest, FormerZoomKeysMoveToTheBrackets)
{
    // zoomIn's former key 24 becomes 30, and its modifiers become kCtrlOpt whatever they were.
    // zoomOut does the same from 27 to 33.
    store(one("zoomIn", 24, 0x100));
    EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::zoomIn), (KeyBinding{30, kCtrlOpt}));

    store(one("zoomOut", 27, 0x1200));
    EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::zoomOut), (KeyBinding{33, kCtrlOpt}));

    // Only zoom's own former keys move.
    store(one("zoomIn", 27, 0x100));
    EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::zoomIn), (KeyBinding{27, 0x100}));
    store(one("pen", 24, 0x100));
    EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::pen), (KeyBinding{24, 0x100}));
}

TEST_F(HotKeyTest, FormerDefaultModifiersOnADefaultKeyBecomeControlOption)
{
    // 0x900 is option plus command. On stop's default key 1 it becomes control plus option, but
    // only when both the key and the exact modifier set match.
    store(one("stop", 1, 0x900));
    EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::stop), (KeyBinding{1, kCtrlOpt}));

    store(one("stop", 2, 0x900)); // not stop's default key
    EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::stop), (KeyBinding{2, 0x900}));

    store(one("stop", 1, 0x1900)); // not exactly option + command
    EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::stop), (KeyBinding{1, 0x1900}));
}

TEST_F(HotKeyTest, ShortcutsWithoutCommandOrControlAreReset)
{
    // None of these sets has control (0x1000) or command (0x100). 0xA00 is option plus shift, and
    // 0x400 is an unnamed bit. Each one resets pause to its default key 35 with kCtrlOpt.
    for (qint64 mods : {0x800LL, 0x200LL, 0x0LL, 0xA00LL, 0x400LL}) {
        store(one("pause", 2, mods));
        EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::pause), (KeyBinding{35, kCtrlOpt})) << mods;
    }
    // Control alone, command alone, or either one with shift keeps the stored binding unchanged.
    for (qint64 mods : {0x1200LL, 0x100LL, 0x1000LL}) {
        store(one("pause", 2, mods));
        EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::pause), (KeyBinding{2, mods})) << mods;
    }
}

TEST_F(HotKeyTest, RepairsRunInOrder)
{
    // The zoom key moves with new modifiers before the modifier check, so the
    // binding survives with control + option rather than being reset.
    EXPECT_EQ(HotKeyBindings::repaired({{HotKeyAction::zoomIn, {24, 0x800}}}).at(HotKeyAction::zoomIn),
              (KeyBinding{30, kCtrlOpt}));
    // Defaults are filled before any rule, and every action comes out bound.
    const KeyBindingMap all = HotKeyBindings::repaired({});
    EXPECT_EQ(all, HotKeyBindings::defaults());
}

TEST_F(HotKeyTest, RepairsAreNotWrittenBack)
{
    // The repaired binding is only returned. The stored bytes keep the former zoom key until the
    // user saves again.
    const QByteArray stored = one("zoomIn", 24, 0x100);
    store(stored);
    EXPECT_EQ(HotKeyBindings::load().at(HotKeyAction::zoomIn), (KeyBinding{30, kCtrlOpt}));
    EXPECT_EQ(UserDefaults::standard().data(u"hotkeys"_s), stored);
}

// Arabic showed Ctrl+Alt+] as "[+Ctrl+Alt" and Ctrl+, as ",+Ctrl": in a
// right-to-left line a last sign goes to the front. Every key text the user
// reads (a binding, a menu's key column, a key inside a translated sentence)
// reads left to right, its first modifier left of its key.
TEST_F(HotKeyTest, KeyTextsReadLeftToRightInARightToLeftLanguage)
{
    // Loads the Arabic table from the built-in resources and needs it to lay out right to left,
    // otherwise the checks below would prove nothing.
    Loc::setTableDirectory(u":/lang"_s);
    UserDefaults::standard().setString(u"language"_s, u"ar"_s);
    Loc::load();
    ASSERT_EQ(Loc::layoutDirection(), Qt::RightToLeft);
    // Where, from the left, the caret before `index` of `text` stands in a
    // right-to-left line (at a run's ends it may stand at either side).
    const auto x = [](const QString& text, qsizetype index) {
        // One unwrapped line is laid out with right-to-left base direction. cursorToX gives the
        // caret's distance from the left edge.
        QTextLayout layout(text, QFont());
        QTextOption option;
        option.setTextDirection(Qt::RightToLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        return line.cursorToX(int(index));
    };
    const auto readsLeftToRight = [&](const QString& text, const QString& keys) {
        // shown() wraps the keys in isolate marks. A text that holds the keys without those marks
        // fails here before any layout is done.
        const QString isolated = KeyBinding::shown(keys);
        const qsizetype at = text.indexOf(isolated);
        if (at < 0)
            return ::testing::AssertionFailure() << keys.toStdString() << " is not isolated in the text";
        // Inside the isolate, first is the modifier's first letter and last is the key's final
        // character. For "Ctrl+Alt+]" found at 0, first is 1 and last is 10.
        const qsizetype first = at + 1, last = at + isolated.size() - 2;
        // The first modifier's first letter ends left of where the key begins.
        if (x(text, first + 1) < x(text, last))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << keys.toStdString() << " reads right to left";
    };
    QAction action;
    // section(u'\t', 1) below takes the key column after the tab, so that case passes only when
    // setMenuKey writes a column for this Arabic title.
    KeyBinding::setMenuKey(action, u"تكبير"_s, u"Ctrl+,"_s);
    // The lookup key is the English sentence, symbols included. The translation must already hold
    // isolated Linux key texts.
    const QString zoomSentence = Loc::text(
        u"Zoom in so small text is clear. Two modes. Follow Cursor: click to zoom around the cursor. Select Region: "
        u"click, then drag a box on screen to zoom into it (Esc cancels). Zoom in or out with ⌃⌥] and ⌃⌥[. While "
        u"paused you can pick the spot first; it zooms when you resume. Press Esc to turn it off."_s);
    // If the table has no entry, Loc::text returns the English key and the two sentence cases
    // would test English.
    ASSERT_NE(zoomSentence.left(4), u"Zoom"_s) << "the sentence is not in the Arabic table";
    const struct {
        const char* what;
        QString text, keys;
    } cases[] = {
        {"zoom in", (KeyBinding{30, kCtrlOpt}).display(), u"Ctrl+Alt+]"_s},
        {"zoom out", (KeyBinding{33, kCtrlOpt}).display(), u"Ctrl+Alt+["_s},
        {"a menu's key column", action.text().section(u'\t', 1), u"Ctrl+,"_s},
        {"a sentence's first key", zoomSentence, u"Ctrl+Alt+]"_s},
        {"a sentence's second key", zoomSentence, u"Ctrl+Alt+["_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(readsLeftToRight(c.text, c.keys));
    }

    // English texts are left as they are.
    test::useEnglish();
    EXPECT_EQ((KeyBinding{30, kCtrlOpt}).display(), u"Ctrl+Alt+]"_s);
    // Each key run is wrapped in Unicode's left-to-right isolate and pop-directional-isolate
    // marks. Punctuation after a run stays outside it, as with "]" followed by ",".
    EXPECT_EQ(KeyBinding::isolateKeyTexts(u"Use Ctrl+Alt+], then Ctrl+Alt+F12."_s),
              u"Use \u2066Ctrl+Alt+]\u2069, then \u2066Ctrl+Alt+F12\u2069."_s);
}

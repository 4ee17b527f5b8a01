/*
 * Keeps the interface language as one immutable Snapshot behind a mutex-guarded shared pointer.
 * load() resolves the stored preference to a code, builds a fresh snapshot from
 * "<directory>/<code>.json" without holding the lock, and then swaps it in under the lock. The
 * lookups (code, table, text, reverse) copy the pointer under the lock and read without it, so
 * switching languages never changes a table in the middle of a lookup. Building converts each
 * translation's key combinations to this platform's form, isolates them for Arabic, and compiles
 * reverse patterns for "%@" keys, most specific first.
 */
#include "prefs/Loc.h"

#include "platform/core/UserDefaults.h"
#include "prefs/KeyBinding.h"
#include "prefs/LocNotifier.h"
#include "prefs/QtCatalog.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvessa {

namespace {

// Two characters long; literalLength in buildSnapshot counts on that size, and fillTexts steps
// over it by its size.
const QString kPlaceholder = QStringLiteral("%@");
const QString kLanguageKey = QStringLiteral("language");
// Written by choose() together with the preference and read first by preferredLanguages(), so an
// explicit choice also becomes the first system language.
const QString kAppleLanguagesKey = QStringLiteral("AppleLanguages");
const QString kAuto = QStringLiteral("auto");
const QString kEnglish = QStringLiteral("en");

struct Pattern {
    QRegularExpression re;
    QString tmpl; // the key's translation
};

// Everything a lookup reads, built whole by load() and never changed afterwards.
struct Snapshot {
    QString code = kEnglish;
    QHash<QString, QString> table;
    std::vector<Pattern> patterns;
};

struct State {
    std::mutex mutex; // guards only the two members below, held for a copy
    // Starts as an English snapshot with no table, so lookups made before the first load() return
    // the English text in this platform's form.
    std::shared_ptr<const Snapshot> snapshot = std::make_shared<const Snapshot>();
    QString tableDirectory = QStringLiteral(":/lang");
};

// A function-local static, so the state is built on first use and not during static
// initialisation.
State& state()
{
    static State s;
    return s;
}

// Copies the pointer under the lock; the caller's copy keeps that snapshot alive for the whole
// lookup, even if load() swaps in another one meanwhile.
std::shared_ptr<const Snapshot> current()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.snapshot;
}

// Reads a table file: a flat JSON object of strings. Anything else gives nothing.
std::optional<QHash<QString, QString>> readTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "[lang] unreadable table" << path << error.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        qWarning().noquote() << "[lang] table" << path << "is not a JSON object";
        return std::nullopt;
    }
    const QJsonObject object = doc.object();
    QHash<QString, QString> table;
    table.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One non-string value rejects the whole file rather than only that entry, so a table is
        // either used whole or not at all.
        if (!it.value().isString()) {
            qWarning().noquote() << "[lang] table" << path << "has a non-text value for" << it.key();
            return std::nullopt;
        }
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

// A key with placeholders becomes an expression matching the English line that
// fill() makes from it: literal pieces, a lazy capture per placeholder.
std::optional<QRegularExpression> patternFor(const QString& key)
{
    // "Saved %@ of %@" splits into "Saved ", " of " and "", and these are joined by lazy captures
    // into an anchored expression; "Saved 3 of 5" matches it with captures "3" and "5".
    QStringList pieces = key.split(kPlaceholder);
    for (QString& piece : pieces) {
        // The formatted line has had its "%%" turned into "%" by fill().
        piece.replace(QStringLiteral("%%"), QStringLiteral("%"));
        piece = QRegularExpression::escape(piece);
    }
    // \A...\z rather than ^...$: "$" would also match before a final line break
    // and drop it from the last capture.
    QRegularExpression re(QRegularExpression::anchoredPattern(pieces.join(QStringLiteral("(.+?)"))),
                          QRegularExpression::DotMatchesEverythingOption);
    // Compiles now, so threads that match later only read it.
    re.optimize();
    // An invalid expression leaves the key without a reverse pattern; buildSnapshot logs it and
    // keeps the other keys.
    if (!re.isValid())
        return std::nullopt;
    return re;
}

// Arabic is the one language of the tables written right to left.
bool writtenRightToLeft(const QString& code)
{
    return code == QLatin1String("ar");
}

// Builds everything from scratch and touches no shared state, so load() can run it outside the
// lock; a missing or unreadable file gives a snapshot with only the code set, and every lookup
// then falls back to English.
std::shared_ptr<const Snapshot> buildSnapshot(const QString& code, const QString& directory)
{
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->code = code;

    // English has a table too: it holds only the texts whose key names the
    // other platform's programs or places, in the words of this one.
    const QString path = directory + QLatin1Char('/') + code + QStringLiteral(".json");
    if (!QFile::exists(path))
        return snapshot;
    auto table = readTable(path);
    if (!table)
        return snapshot;
    // Key combinations written with the other platform's symbols read as here,
    // and left to right also inside a right-to-left sentence.
    const bool rightToLeft = writtenRightToLeft(code);
    for (QString& value : *table) {
        value = KeyBinding::linuxForm(value);
        if (rightToLeft)
            value = KeyBinding::isolateKeyTexts(value);
    }
    snapshot->table = std::move(*table);

    // More literal text first, so a specific key wins over a general one that
    // could match the same line; the key breaks ties, so the order is stable.
    QStringList keys;
    for (auto it = snapshot->table.cbegin(); it != snapshot->table.cend(); ++it) {
        if (it.key().contains(kPlaceholder))
            keys.append(it.key());
    }
    // Counts the text outside the placeholders: "Saved %@ of %@" has 14 characters and two
    // placeholders, which gives 10.
    auto literalLength = [](const QString& key) { return key.size() - 2 * key.count(kPlaceholder); };
    std::sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
        const qsizetype la = literalLength(a), lb = literalLength(b);
        // Equal literal lengths fall back to string order, since QHash iteration order is not
        // fixed.
        return la != lb ? la > lb : a < b;
    });
    for (const QString& key : keys) {
        if (auto re = patternFor(key))
            snapshot->patterns.push_back({std::move(*re), snapshot->table.value(key)});
        else
            qWarning().noquote() << "[lang] no reverse pattern for" << key;
    }
    return snapshot;
}

bool isAvailable(const QString& code)
{
    // Only exact codes count; a tag such as "fr-CA" is not available until resolve() reduces it to
    // its base.
    const QList<Loc::Lang>& languages = Loc::available();
    return std::any_of(languages.begin(), languages.end(), [&](const Loc::Lang& l) { return l.code == code; });
}

// "fr_CA.UTF-8@euro" -> "fr-CA"; "C" and "POSIX" give nothing.
QString fromPosixLocale(QString name)
{
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        name.truncate(cut);
    name = name.trimmed();
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return {};
    // Underscores become hyphens, giving the "-" separated tags that resolve() splits.
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    return name;
}

} // namespace

const QList<Loc::Lang>& Loc::available()
{
    static const QList<Lang> languages = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("zh-Hans"), QStringLiteral("简体中文")},
        {QStringLiteral("zh-Hant"), QStringLiteral("繁體中文")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("pt-BR"), QStringLiteral("Português (Brasil)")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("ar"), QStringLiteral("العربية")},
    };
    return languages;
}

QString Loc::code()
{
    return current()->code;
}

QHash<QString, QString> Loc::table()
{
    return current()->table;
}

// A table entry is already in this platform's form from buildSnapshot, so only the fallback goes
// through linuxForm here.
QString Loc::text(const QString& english)
{
    const auto snapshot = current();
    if (const auto it = snapshot->table.constFind(english); it != snapshot->table.cend())
        return it.value();
    return KeyBinding::linuxForm(english);
}

QString Loc::preference()
{
    return UserDefaults::standard().string(kLanguageKey).value_or(kAuto);
}

void Loc::load()
{
    // tableDirectory() locks the same non-recursive mutex, so it must be called before the
    // lock_guard below; resolving and reading the file also happen here, so other threads wait
    // only for the pointer swap.
    const QString resolved = resolve(preference());
    auto snapshot = buildSnapshot(resolved, tableDirectory());

    State& s = state();
    std::lock_guard lock(s.mutex);
    s.snapshot = std::move(snapshot);
}

QString Loc::resolve(const QString& preference)
{
    // An explicit choice needs no look at the system.
    if (isAvailable(preference))
        return preference;
    return resolve(preference, preferredLanguages());
}

QString Loc::resolve(const QString& preference, const QStringList& systemLanguages)
{
    if (isAvailable(preference))
        return preference;

    for (const QString& entry : systemLanguages) {
        // Chinese picks its script from the tag: "Hant", "-TW", "-HK" or "-MO" anywhere give
        // Traditional, and every other "zh" tag, such as "zh-CN", gives Simplified.
        if (entry.startsWith(QLatin1String("zh"))) {
            for (const char* mark : {"Hant", "-TW", "-HK", "-MO"}) {
                if (entry.contains(QLatin1String(mark)))
                    return QStringLiteral("zh-Hant");
            }
            return QStringLiteral("zh-Hans");
        }
        // Every Portuguese tag, "pt-PT" included, maps to the one Portuguese table.
        if (entry.startsWith(QLatin1String("pt")))
            return QStringLiteral("pt-BR");
        // Otherwise the part before the first "-" is tried: "fr-CA" gives "fr". An entry whose
        // base is not offered, such as "sv-SE", passes on to the next entry.
        const QString base = entry.section(QLatin1Char('-'), 0, 0);
        if (isAvailable(base))
            return base;
    }
    return kEnglish;
}

bool Loc::choose(const QString& code)
{
    if (code != kAuto && !isAvailable(code)) {
        qWarning().noquote() << "[lang] unknown language code" << code << "- keeping the current language";
        return false;
    }

    UserDefaults& defaults = UserDefaults::standard();
    // AppleLanguages is set to the choice, or removed for "auto" so that preferredLanguages()
    // reads the environment again.
    defaults.setString(kLanguageKey, code);
    if (code == kAuto)
        defaults.remove(kAppleLanguagesKey);
    else
        defaults.setStringArray(kAppleLanguagesKey, {code});
    // Reload before applying and announcing, so the direction, Qt's catalog and the listeners all
    // see the new snapshot.
    load();
    applyToApplication();
    LocNotifier::instance().post();
    return true;
}

Qt::LayoutDirection Loc::layoutDirection()
{
    return writtenRightToLeft(code()) ? Qt::RightToLeft : Qt::LeftToRight;
}

void Loc::applyToApplication()
{
    QGuiApplication::setLayoutDirection(layoutDirection());
    QtCatalog::follow(code());
}

QStringList Loc::preferredLanguages()
{
    // A stored non-empty list replaces the environment entirely.
    if (auto stored = UserDefaults::standard().stringArray(kAppleLanguagesKey); stored && !stored->isEmpty())
        return *stored;

    QStringList result;
    auto add = [&](const QString& posix) {
        const QString tag = fromPosixLocale(posix);
        if (!tag.isEmpty() && !result.contains(tag))
            result.append(tag);
    };
    // LANGUAGE may list several locales separated by ":"; each is added in order, and tags that
    // repeat after conversion are dropped.
    for (const QString& entry : qEnvironmentVariable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        add(entry);
    // Of these three, only the first that is non-empty is added, after the LANGUAGE entries.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) {
            add(value);
            break;
        }
    }
    if (result.isEmpty())
        result.append(kEnglish);
    return result;
}

QString Loc::fill(const QString& tmpl, const QVariantList& args)
{
    QStringList texts;
    texts.reserve(args.size());
    for (const QVariant& arg : args)
        texts.append(argText(arg));
    return fillTexts(tmpl, texts);
}

QString Loc::fillTexts(const QString& tmpl, const QStringList& args)
{
    QString result;
    result.reserve(tmpl.size());
    qsizetype next = 0;
    qsizetype from = 0;
    // Walks the placeholders left to right: "Saved %@ of %@" with only "3" gives "Saved 3 of ",
    // because the second placeholder finds no argument left.
    for (qsizetype at; (at = tmpl.indexOf(kPlaceholder, from)) >= 0; from = at + kPlaceholder.size()) {
        result += QStringView(tmpl).mid(from, at - from);
        if (next < args.size())
            result += args.at(next++);
    }
    result += QStringView(tmpl).mid(from);
    // Runs after filling, so a "%%" inside an argument also becomes "%".
    result.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return result;
}

QString Loc::reverse(const QString& english)
{
    const auto snapshot = current();
    // Exact entries win; only a line with no entry of its own is tried against the patterns.
    if (auto it = snapshot->table.constFind(english); it != snapshot->table.cend())
        return it.value();
    for (const Pattern& pattern : snapshot->patterns) {
        const QRegularExpressionMatch match = pattern.re.match(english);
        if (!match.hasMatch())
            continue;
        QStringList captured;
        // Captures are passed in group order, so the translation's placeholders receive them in
        // the order the English key had them.
        for (int group = 1; group <= pattern.re.captureCount(); ++group)
            captured.append(match.captured(group));
        return fillTexts(pattern.tmpl, captured);
    }
    // A line that matches nothing comes back unchanged, without the linuxForm conversion that
    // text() applies.
    return english;
}

void Loc::setTableDirectory(const QString& directory)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Takes effect at the next load(); the current snapshot keeps the table it was built from.
    s.tableDirectory = directory;
}

QString Loc::tableDirectory()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.tableDirectory;
}

} // namespace corvessa

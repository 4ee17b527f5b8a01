/*
 * Gives each title of a list an access key that no other title of the list uses. For each title a
 * first pass looks for a free typeable character that starts a word, a second for any free
 * typeable character, with case-folded comparison. A title with no such character gets a Latin
 * letter in parentheses at its end, taken first from its fallback string and then from A to Z.
 * Blank titles get no key, and existing ampersands are doubled.
 */
#include "app/Mnemonics.h"

#include <QSet>

namespace corvessa {

namespace {

// A letter typed with one key on the keyboards its script is written with.
bool typeable(QChar c)
{
    // Characters of these scripts never become keys, so such titles fall to the Latin letter in
    // parentheses.
    if (!c.isLetterOrNumber())
        return false;
    switch (c.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return false;
    default:
        return true;
    }
}

QChar key(QChar c)
{
    // Case-folded, so "File" and "format" compete for the same key.
    return c.toCaseFolded();
}

} // namespace

QStringList Mnemonics::mark(const QStringList& titles, const QStringList& fallbacks)
{
    QSet<QChar> used;
    QStringList out;
    for (qsizetype n = 0; n < titles.size(); ++n) {
        const QString& title = titles[n];
        // The first free letter that starts a word, else any free letter.
        qsizetype chosen = -1;
        for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
            for (qsizetype i = 0; i < title.size() && chosen < 0; ++i) {
                // For "Open Recent" with O taken, the first pass picks R at index 5.
                const bool wordStart = i == 0 || !title[i - 1].isLetterOrNumber();
                if ((pass == 1 || wordStart) && typeable(title[i]) && !used.contains(key(title[i])))
                    chosen = i;
            }
        }
        QString marked;
        // With chosen at 0, "Save & Quit" becomes "&Save && Quit".
        for (qsizetype i = 0; i < title.size(); ++i) {
            if (i == chosen)
                marked += QLatin1Char('&');
            marked += title[i];
            if (title[i] == QLatin1Char('&'))
                marked += QLatin1Char('&');
        }
        if (chosen >= 0) {
            used.insert(key(title[chosen]));
        } else if (!title.trimmed().isEmpty()) {
            // A letter of the Latin alphabet after the title.
            const QString fallback = n < fallbacks.size() ? fallbacks[n] : QString();
            QChar letter;
            // For a title with no usable letter and fallback "record", R is tried first, then E if
            // R is taken; the title ends in "(&R)".
            for (QChar c : fallback + QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
                const QChar upper = c.toUpper();
                if (upper >= QLatin1Char('A') && upper <= QLatin1Char('Z') && !used.contains(key(upper))) {
                    letter = upper;
                    break;
                }
            }
            // With all 26 letters taken, the title keeps no access key.
            if (!letter.isNull()) {
                used.insert(key(letter));
                marked += QStringLiteral("(&") + letter + QLatin1Char(')');
            }
        }
        out << marked;
    }
    return out;
}

} // namespace corvessa

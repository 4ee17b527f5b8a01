#pragma once

#include <QString>
#include <QStringList>

namespace corvessa {

// Access keys for the titles of one menu or of the menu bar, marked with "&"
// as Qt reads them (Alt+E opens "&Edit"; in an open menu, E picks it). Each
// title gets a letter no other title of the list has, a word's first letter
// where one is free; ampersands already in a title are doubled so they show.
// A title with no letter a keyboard types directly (Chinese, Japanese,
// Korean) gets one after it in parentheses, "録画(&R)", taken from its
// fallback (the entry's English name) or else the first free one of A to Z.
// Stateless; any thread.
class Mnemonics {
public:
    Mnemonics() = delete;

    // `fallbacks` runs beside `titles` (missing or empty ones count as none).
    static QStringList mark(const QStringList& titles, const QStringList& fallbacks = {});
};

} // namespace corvessa

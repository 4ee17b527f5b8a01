#pragma once

#include <QString>

namespace corvessa {

// Qt's own words in the interface language: the file dialog's labels, column
// heads and warnings, the standard buttons of message boxes, the text fields'
// menus. They come from Qt's translation catalog for the language (Debian
// ships them in qt6-translations-l10n), installed into the application and
// swapped when the language changes. Main thread.
class QtCatalog {
public:
    QtCatalog() = delete;

    // Installs the catalog of `code` (one of Loc's codes) in place of the one
    // before; English needs none. False when the catalog is not there to read,
    // or there is no application yet: Qt's words then stay English, and the
    // log says why once per language.
    static bool follow(const QString& code);

    // The language whose catalog is installed ("en" when none is).
    static QString code();

    // The catalog's file name for one of Loc's codes: "qtbase_de", "qtbase_zh_CN".
    static QString fileName(const QString& code);

    // Where Qt's catalogs are read from.
    static QString directory();
};

} // namespace corvessa

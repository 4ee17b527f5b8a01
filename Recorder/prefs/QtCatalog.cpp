#include "prefs/QtCatalog.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QSet>
#include <QTranslator>
#include <QtDebug>

namespace corvessa {

namespace {

const QString kEnglish = QStringLiteral("en");

struct Installed {
    QPointer<QTranslator> translator; // a child of the application
    QString code = kEnglish;
    QSet<QString> missing; // languages whose catalog was already found missing
};

Installed& installed()
{
    static Installed state;
    return state;
}

} // namespace

bool QtCatalog::follow(const QString& code)
{
    Installed& state = installed();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (state.translator && state.code == code)
        return true;

    QTranslator* next = nullptr;
    if (code != kEnglish) {
        next = new QTranslator(app);
        if (!next->load(fileName(code), directory())) {
            delete next;
            next = nullptr;
            if (!state.missing.contains(code)) {
                state.missing.insert(code);
                qWarning().noquote() << "[lang] Qt's catalog" << fileName(code) << "is not in" << directory()
                                     << "- Qt's own dialog words stay English (qt6-translations-l10n installs it)";
            }
        }
    }
    // The new catalog goes in before the old one leaves, so no window shows
    // English between the two.
    if (next)
        QCoreApplication::installTranslator(next);
    if (state.translator) {
        QCoreApplication::removeTranslator(state.translator);
        delete state.translator;
    }
    state.translator = next;
    state.code = next ? code : kEnglish;
    return next || code == kEnglish;
}

QString QtCatalog::code()
{
    return installed().code;
}

QString QtCatalog::fileName(const QString& code)
{
    // Qt names its catalogs by the locale: the Chinese scripts by their region.
    QString locale = code;
    if (code == QLatin1String("zh-Hans"))
        locale = QStringLiteral("zh_CN");
    else if (code == QLatin1String("zh-Hant"))
        locale = QStringLiteral("zh_TW");
    locale.replace(QLatin1Char('-'), QLatin1Char('_'));
    return QStringLiteral("qtbase_") + locale;
}

QString QtCatalog::directory()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

} // namespace corvessa

// Qt's own words (the standard buttons, the file dialogs) in the interface
// language, from Qt's catalogs: they stayed English in every language.
#include "prefs/Loc.h"
#include "prefs/QtCatalog.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace corvessa::test {
namespace {

QString okButton()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok);
    return box.button(QMessageBox::Ok)->text();
}

TEST(QtCatalog, EveryOfferedLanguageHasQtsCatalog)
{
    EXPECT_EQ(QtCatalog::fileName(QStringLiteral("de")), QStringLiteral("qtbase_de"));
    EXPECT_EQ(QtCatalog::fileName(QStringLiteral("pt-BR")), QStringLiteral("qtbase_pt_BR"));
    EXPECT_EQ(QtCatalog::fileName(QStringLiteral("zh-Hans")), QStringLiteral("qtbase_zh_CN"));
    EXPECT_EQ(QtCatalog::fileName(QStringLiteral("zh-Hant")), QStringLiteral("qtbase_zh_TW"));
    // scripts/install-deps.sh installs them (qt6-translations-l10n).
    for (const Loc::Lang& language : Loc::available()) {
        if (language.code == QLatin1String("en"))
            continue;
        SCOPED_TRACE(language.code.toStdString());
        EXPECT_TRUE(QFileInfo::exists(QtCatalog::directory() + QLatin1Char('/') + QtCatalog::fileName(language.code)
                                      + QStringLiteral(".qm")))
            << "missing in " << QtCatalog::directory().toStdString();
    }
}

TEST(QtCatalog, QtsWordsFollowTheLanguageChosenAndGoBackToEnglish)
{
    TempHome home;
    Loc::setTableDirectory(QStringLiteral(":/lang"));
    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    EXPECT_EQ(okButton(), QStringLiteral("OK"));
    ASSERT_TRUE(Loc::choose(QStringLiteral("es")));
    EXPECT_EQ(QtCatalog::code(), QStringLiteral("es"));
    EXPECT_EQ(okButton(), QStringLiteral("Aceptar"));
    // Switched, not piled up: the language before leaves with its words.
    ASSERT_TRUE(Loc::choose(QStringLiteral("ko")));
    EXPECT_EQ(okButton(), QStringLiteral("확인"));
    ASSERT_TRUE(Loc::choose(QStringLiteral("ru")));
    EXPECT_EQ(okButton(), QStringLiteral("OK"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Перейти к:"));
    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    EXPECT_EQ(QtCatalog::code(), QStringLiteral("en"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
}

// A language whose catalog cannot be found does not keep the words of the one before.
TEST(QtCatalog, AMissingCatalogLeavesEnglishNotTheLanguageBefore)
{
    ASSERT_TRUE(QtCatalog::follow(QStringLiteral("de")));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Suchen in:"));
    EXPECT_FALSE(QtCatalog::follow(QStringLiteral("xx")));
    EXPECT_EQ(QtCatalog::code(), QStringLiteral("en"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
}

} // namespace
} // namespace corvessa::test

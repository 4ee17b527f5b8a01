// The settings window in each of the twelve languages, laid out offscreen over
// a model of fakes. On a roomy screen every pane is whole: no label, button or
// picker cell cut or elided, nothing left to scroll sideways. On a 1280×800
// screen at twice the scale (640×400 points) every part of every pane can
// still be scrolled to. No pane shows a text in English that its language
// says otherwise. Arabic runs right to left, sizes keeping their units beside
// their numbers.
#include "support/ModelHarness.h"

#include "platform/synthetic/SyntheticGlobalHotKeys.h"
#include "prefs/HotKeyCenter.h"
#include "prefs/Loc.h"
#include "settings/GatedSegmented.h"
#include "settings/PageScrollArea.h"
#include "settings/PaneWholeness.h"
#include "settings/RecordingPane.h"
#include "settings/SettingRow.h"
#include "settings/SettingsFrameWindow.h"
#include "settings/SettingsTabStrip.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindow.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QGlyphRun>
#include <QTextLayout>
#include <QToolButton>
#include <QAbstractScrollArea>
#include <QAccessible>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>

namespace corvessa::test {
namespace {

using namespace Qt::StringLiterals;

// A 1920×1080 screen, and 1280×800 at twice the scale, each less the window
// manager's frame.
const QSize kRoomy = QSize(1920, 1080).shrunkBy(SettingsWindow::frameAllowance);
const QSize kSmall = QSize(640, 400).shrunkBy(SettingsWindow::frameAllowance);

class SettingsLanguages : public ModelHarness {
protected:
    void SetUp() override
    {
        ModelHarness::SetUp();
        make();
        Loc::setTableDirectory(u":/lang"_s);
    }
    void TearDown() override
    {
        Loc::choose(u"en"_s);
        ModelHarness::TearDown();
    }

    std::unique_ptr<SettingsFrameWindow> open(const QSize& room)
    {
        SettingsServices services;
        services.model = model.get();
        services.hotKeys = &center;
        auto window = std::make_unique<SettingsFrameWindow>(prefs(), services);
        window->fitInto(room);
        window->show();
        return window;
    }

    // Lets shown pages lay their rows out and size themselves.
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QApplication::processEvents();
    }

    // The texts a pane shows: its labels, buttons and picker cells.
    static std::set<QString> shownTexts(SettingsView* view)
    {
        std::set<QString> texts;
        for (QWidget* w : view->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(view))
                continue;
            if (auto* l = qobject_cast<QLabel*>(w))
                texts.insert(l->text());
            else if (auto* b = qobject_cast<QAbstractButton*>(w))
                texts.insert(b->text());
            else if (auto* g = qobject_cast<GatedSegmented*>(w))
                for (const GatedSegmented::Item& item : g->items())
                    texts.insert(item.title);
        }
        texts.erase(QString());
        return texts;
    }

    static QJsonObject table(const QString& code)
    {
        QFile f(u":/lang/"_s + code + u".json"_s);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    HotKeyCenter center{std::make_shared<SyntheticGlobalHotKeys>()};
};

TEST_F(SettingsLanguages, EveryPaneIsWholeAndReachableInEveryLanguage)
{
    // Texts that read the same in every language: names, addresses, keys, units.
    const QRegularExpression same(uR"(^(Corvessa|GitHub|Record\. Stop\. Done\.|\S+@\S+|[~/].*|.*(Ctrl|Alt|Shift|Super)\+.*|[\d\s.,:×%–-]*(MB|GB|Mbps|pt)?[\d\s.,:×%–-]*)$)"_s);
    const QRegularExpression word(uR"([A-Za-z]{3,})"_s);
    std::map<SettingsPane, std::set<QString>> english;
    for (const Loc::Lang& language : Loc::available()) {
        SCOPED_TRACE(language.code.toStdString());
        ASSERT_TRUE(Loc::choose(language.code));
        const QJsonObject translations = table(language.code);
        // Templates the language words as English does ("Version %@ (%@)").
        std::vector<QRegularExpression> sameTemplates;
        for (auto it = translations.begin(); it != translations.end(); ++it)
            if (it.key().contains(u"%@"_s) && it.value().toString() == it.key()) {
                QStringList pieces = it.key().split(u"%@"_s);
                for (QString& piece : pieces)
                    piece = QRegularExpression::escape(piece);
                sameTemplates.emplace_back(u"^"_s + pieces.join(u".*"_s) + u"$"_s);
            }
        for (const QSize& room : {kRoomy, kSmall}) {
            SCOPED_TRACE(room == kRoomy ? "roomy screen" : "1280x800 at scale 2");
            const auto window = open(room);
            EXPECT_LE(window->width(), room.width());
            EXPECT_EQ(window->layoutDirection(), language.code == u"ar"_s ? Qt::RightToLeft : Qt::LeftToRight);
            for (SettingsPane pane : SettingsPanes::allCases) {
                SCOPED_TRACE(SettingsPanes::rawValue(pane).toStdString());
                window->selectPane(pane);
                settle();
                SettingsView* view = window->view(pane);
                const QRect page(view->page()->mapTo(window.get(), QPoint()), view->page()->size());
                EXPECT_TRUE(window->rect().contains(page)) << "the page runs past the window";
                const QStringList faults = cutParts(view->page());
                EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
                if (room == kSmall)
                    continue;
                EXPECT_LE(view->page()->widget()->width(), view->page()->viewport()->width())
                    << "a roomy screen scrolls nothing sideways";
                const std::set<QString> texts = shownTexts(view);
                if (language.code == u"en"_s) {
                    english[pane] = texts;
                    continue;
                }
                // English here that the language's table words otherwise, or
                // a text the program never looks up.
                for (const QString& text : texts) {
                    if (!english[pane].count(text) || same.match(text).hasMatch() || !word.match(text).hasMatch() ||
                        std::any_of(sameTemplates.begin(), sameTemplates.end(),
                                    [&](const QRegularExpression& t) { return t.match(text).hasMatch(); }))
                        continue;
                    EXPECT_TRUE(translations.value(text).toString() == text) << "shown in English: " << text.toStdString();
                }
            }
        }
    }
}

// Screen readers heard internal names for many controls ("soundLaunch",
// "micOn", "reset.start") and English ones in the camera's picture controls:
// every control that takes the focus is heard by a name in the interface's
// language, its row's title where it has no text of its own.
TEST_F(SettingsLanguages, ScreenReadersHearEveryControlByAName)
{
    const QRegularExpression identifier(uR"(^[a-z]+([A-Z][A-Za-z]*)+$|^[a-z]+\.)"_s);
    ASSERT_TRUE(Loc::choose(u"de"_s));
    const auto window = open(kRoomy);
    for (SettingsPane pane : SettingsPanes::allCases) {
        SCOPED_TRACE(SettingsPanes::rawValue(pane).toStdString());
        window->selectPane(pane);
        settle();
        SettingsView* view = window->view(pane);
        for (QWidget* w : view->page()->widget()->findChildren<QWidget*>()) {
            if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(view) || qobject_cast<QAbstractScrollArea*>(w))
                continue;
            QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(w);
            ASSERT_TRUE(heard);
            const QString name = heard->text(QAccessible::Name);
            const std::string what = (w->metaObject()->className() + u" "_s + w->objectName()).toStdString();
            EXPECT_FALSE(name.isEmpty()) << what << " has no name";
            EXPECT_FALSE(identifier.match(name).hasMatch()) << what << " is heard as " << name.toStdString();
        }
    }
}

// Where `text`, laid out right to left as a label lays it out, draws the
// leftmost glyph of its character `index`.
double visualX(const QString& text, int index)
{
    QTextLayout layout(QString(text).replace(u'\n', QChar::LineSeparator), QApplication::font());
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(4000);
    layout.endLayout();
    double x = std::numeric_limits<double>::max();
    for (const QGlyphRun& run : layout.glyphRuns(index, 1))
        for (const QPointF& p : run.positions())
            x = std::min(x, p.x());
    return x;
}

// Arabic was half mirrored (the pane buttons and the forms ran left to right)
// and the size estimate read "MB – 230 MB 90".
TEST_F(SettingsLanguages, ArabicRunsRightToLeftAndKeepsNumbersWithTheirUnits)
{
    ASSERT_TRUE(Loc::choose(u"ar"_s));
    const auto window = open(kRoomy);
    settle();
    SettingsTabStrip* strip = window->tabStrip();
    EXPECT_GT(strip->button(0)->x(), strip->button(1)->x()) << "the first pane's button is on the right";
    for (SettingsPane pane : {SettingsPane::general, SettingsPane::pen, SettingsPane::focus}) {
        window->selectPane(pane);
        settle();
        for (SettingRow* row : window->view(pane)->findChildren<SettingRow*>()) {
            const QList<QLabel*> labels = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
            ASSERT_FALSE(labels.isEmpty());
            QLabel* title = labels.first();
            for (QWidget* part : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (part != title && part->isVisibleTo(row)) {
                    EXPECT_LT(part->geometry().right(), title->geometry().left())
                        << row->title().toStdString() << ": the control is left of its title";
                }
        }
        for (GatedSegmented* picker : window->view(pane)->findChildren<GatedSegmented*>())
            EXPECT_GT(picker->cellRect(0).x(), picker->cellRect(1).x()) << "the first cell is on the right";
    }

    window->selectPane(SettingsPane::recording);
    for (int tier : {2, 3}) {
        prefs().setQualityTier(tier);
        prefs().setCustomMbps(7.5);
        settle();
        auto* pane = window->view(SettingsPane::recording)->findChild<RecordingPane*>();
        ASSERT_TRUE(pane);
        for (QLabel* label : pane->findChildren<QLabel*>()) {
            const QString text = label->text();
            if (!label->isVisibleTo(pane) || !QRegularExpression(u"\\d (MB|GB|Mbps)"_s).match(text).hasMatch())
                continue;
            SCOPED_TRACE(text.toStdString());
            // Each number with its unit reads left to right, number first; two
            // of them follow the page's order, the first on the right.
            const QRegularExpression quantity(u"(\\d[\\d.]*) (MB|GB|Mbps)"_s);
            std::vector<std::pair<double, double>> spans;
            for (auto m = quantity.globalMatch(text); m.hasNext();) {
                const auto q = m.next();
                const double number = visualX(text, int(q.capturedStart(1)));
                const double unit = visualX(text, int(q.capturedStart(2)));
                EXPECT_LT(number, unit) << "the number is right of its unit";
                spans.emplace_back(number, unit);
            }
            for (size_t i = 1; i < spans.size(); ++i)
                EXPECT_LT(spans[i].second, spans[i - 1].first) << "quantity " << i << " is out of the reading order";
        }
    }
}

} // namespace
} // namespace corvessa::test

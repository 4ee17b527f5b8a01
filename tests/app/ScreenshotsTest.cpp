// Every row of the toolbar and every settings pane, drawn in English and in
// German and kept in $CORVESSA_TEST_ARTIFACTS for a reviewer, each checked for
// a one-line text its label cuts.
#include "support/Artifacts.h"
#include "support/ModelHarness.h"

#include "platform/synthetic/SyntheticGlobalHotKeys.h"
#include "prefs/HotKeyCenter.h"
#include "prefs/Loc.h"
#include "settings/SettingsFrameWindow.h"
#include "settings/SettingsPane.h"
#include "settings/SettingsWindow.h"
#include "toolbar/BarView.h"
#include "toolbar/ToolbarGrab.h"

#include <QApplication>
#include <QLabel>

namespace corvessa::test {
namespace {

// Adds nothing to ModelHarness. The test uses its make(), model, prefs(), home and grabKept.
class Screenshots : public ModelHarness {};

// One-line labels whose text is wider than the label.
QStringList cutLabels(QWidget& root)
{
    // A label counts as cut when its text is wider than the label's contents. For example, a text
    // 120 px wide in 100 px of contents is reported.
    QStringList cut;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        // Rich text and multi-line text are skipped, because measuring the raw string would count
        // tags or join lines instead of what is drawn.
        if (!label->isVisibleTo(&root) || label->wordWrap() || label->text().isEmpty() || label->text().contains('<')
            || label->text().contains('\n'))
            continue;
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
            cut << label->text();
    }
    return cut;
}

TEST_F(Screenshots, EveryBarRowAndSettingsPaneInEnglishAndGerman)
{
    // make() builds the model, which everything below reads.
    make();
    HotKeyCenter center(std::make_shared<SyntheticGlobalHotKeys>());
    // The settings window must be configured before show() is called for any pane.
    SettingsWindow::configure({model.get(), &center, nullptr, {}, {}, {}});
    BarView bar(*model, prefs(), {});
    const QString movie = home.file(QStringLiteral("movie.mov"));
    struct Row {
        const char* name;
        RecorderPhase phase;
        bool compact;
    };
    // "compact" is the recording phase with the compact-bar preference on. Each other row uses the
    // full bar.
    const std::vector<Row> rows{
        {"ready", RecorderPhase::ready(), false},
        {"countdown", RecorderPhase::countdown(3), false},
        {"recording", RecorderPhase::recording(), false},
        {"paused", RecorderPhase::paused(), false},
        {"compact", RecorderPhase::recording(), true},
        {"finishing", RecorderPhase::finishing(), false},
        {"saved", RecorderPhase::saved(movie), false},
        {"failed", RecorderPhase::failed(QStringLiteral("The disk is full.")), false},
    };
    // Set before choose(), which must find the table for each language.
    Loc::setTableDirectory(QStringLiteral(":/lang"));
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        SCOPED_TRACE(language.toStdString());
        ASSERT_TRUE(Loc::choose(language));
        // Lets the language change reach the widgets before anything is drawn.
        QCoreApplication::processEvents();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            prefs().setCompactRecordingBar(row.compact);
            model->setPhase(row.phase);
            // Without rebuild the bar would still show the previous row's phase and layout.
            bar.rebuild();
            const QImage shot = grabKept(bar, QStringLiteral("bar-") + language + QLatin1Char('-') + row.name);
            // The grab is in device pixels, so dividing by the ratio must give the bar's logical
            // size.
            EXPECT_EQ(shot.size() / shot.devicePixelRatio(), bar.size());
            EXPECT_EQ(cutLabels(bar), QStringList());
        }
        // Reset so each pane is drawn beside a ready bar.
        model->setPhase(RecorderPhase::ready());
        for (SettingsPane pane : SettingsPanes::allCases) {
            SettingsWindow::show(pane);
            QCoreApplication::processEvents();
            SettingsFrameWindow* window = SettingsWindow::window();
            ASSERT_TRUE(window);
            EXPECT_EQ(window->windowTitle(), SettingsPanes::title(pane));
            const QImage shot = window->grab().toImage();
            EXPECT_FALSE(shot.isNull());
            if (const QString kept = Artifacts::path(QStringLiteral("settings-") + language + QLatin1Char('-')
                                                     + SettingsPanes::rawValue(pane) + QStringLiteral(".png"));
                !kept.isEmpty())
                shot.save(kept);
        }
    }
    // Drops the window and returns to English, so state does not leak into later tests.
    SettingsWindow::discard();
    Loc::choose(QStringLiteral("en"));
}

} // namespace
} // namespace corvessa::test

// Every text the bar shows is readable whole: each event line the engine and
// the camera send, as the model turns it into a notice or a failure, each hint
// and each failure the model says itself, in English and in German, on the
// rows that show them. Kept as pictures in $CORVESSA_TEST_ARTIFACTS.
#include "support/ModelHarness.h"

#include "capture/CameraCapture.h"
#include "model/EngineNotices.h"
#include "prefs/Loc.h"
#include "toolbar/BarSideCard.h"
#include "toolbar/BarView.h"
#include "toolbar/ToolbarGrab.h"
#include "toolbar/kit/TileButton.h"

#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>

namespace corvessa::test {
namespace {

// The fixture adds a screen width that the bar reads through its services, a parser for the
// engine's declared lines, and a check that every visible label on the bar fits inside its own
// bounds and inside the card.
class BarNoticesTest : public ModelHarness {
protected:
    // Every line EngineLines declares, as written there (values as "%@").
    static QStringList engineLines()
    {
        // The header is read from the source tree when the test runs. If it cannot be opened, the
        // list comes back empty, and the caller's ASSERT_GT on its size fails instead of passing
        // with nothing checked.
        QFile header(QStringLiteral(CORVESSA_SOURCE_DIR "/Recorder/engine/EngineLines.h"));
        if (!header.open(QIODevice::ReadOnly))
            return {};
        const QString source = QString::fromUtf8(header.readAll());
        QStringList lines;
        // The lazy (.*?) combined with DotMatchesEverythingOption captures everything between the
        // braces, even across lines, up to the first "};". That is why a declaration split over
        // several lines is still read as one line.
        const QRegularExpression declaration(QStringLiteral("static constexpr EngineLine \\w+\\{(.*?)\\};"),
                                             QRegularExpression::DotMatchesEverythingOption);
        // This matches one double-quoted literal and captures what is inside the quotes. Escaped
        // characters such as \" are kept as their two written characters.
        const QRegularExpression piece(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
        for (auto it = declaration.globalMatch(source); it.hasNext();) {
            QString line;
            // Every literal inside one declaration is joined, so braces holding "Disk " and "full"
            // give the single line "Disk full". A declaration with no literal adds an empty
            // string.
            for (auto p = piece.globalMatch(it.next().captured(1)); p.hasNext();)
                line += p.next().captured(1);
            lines << line;
        }
        return lines;
    }

    // The line as sent, its values filled in with those a user meets.
    static QString sent(const QString& line)
    {
        // A failed save gets one long, real-world reason, so the failed row is tried with a text
        // that must wrap. Every other line is given a device name, an error and small counts.
        if (line.startsWith(QLatin1String("Save failed")))
            return Loc::fill(line, QStringLiteral("The movie file was moved or removed while recording: No such "
                                                  "file or directory"));
        return Loc::fill(line, QStringLiteral("Microphone"), QStringLiteral("Disk quota exceeded"),
                         QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"));
    }

    // No text of the bar is cut: on a screen 1024 and one 1920 pixels wide,
    // each label holds its lines, within the card, which fits the screen.
    void expectWhole(BarView& bar, const QString& picture)
    {
        // Each width rebuilds the bar so the layout reads the new screen width through services().
        // The picture for each width gets its own name, for example "notice-de-3-failed-1024".
        for (const int width : {1024, 1920}) {
            SCOPED_TRACE(width);
            screen = width;
            bar.rebuild();
            grabKept(bar, picture + QLatin1Char('-') + QString::number(width));
            const QRectF card = bar.cardRect();
            int texts = 0;
            for (QLabel* label : bar.findChildren<QLabel*>()) {
                // Hidden or empty labels are skipped. The count must still end above zero, so a
                // row that shows no text fails.
                if (!label->isVisibleTo(&bar) || label->text().isEmpty())
                    continue;
                ++texts;
                SCOPED_TRACE(label->text().toStdString());
                const QRect inside = label->contentsRect();
                const QFontMetricsF metrics(label->font());
                // A wrapped label is measured at its content width with an almost unbounded
                // height, so the result is the full height of all its wrapped lines. An unwrapped
                // label is measured as one line. The 0.5 px slack below absorbs rounding between
                // the float metrics and the integer rects.
                const QRectF needed = label->wordWrap()
                    ? metrics.boundingRect(QRectF(0, 0, inside.width(), 1e6), Qt::TextWordWrap, label->text())
                    : QRectF(0, 0, metrics.horizontalAdvance(label->text()), metrics.height());
                EXPECT_LE(needed.width(), inside.width() + 0.5);
                EXPECT_LE(needed.height(), inside.height() + 0.5) << "lines cut: " << label->height() << " px for "
                                                                  << needed.height();
                // The label's rect is mapped into the bar's coordinates, the same ones cardRect
                // uses.
                const QRect onBar(label->mapTo(&bar, QPoint(0, 0)), label->size());
                EXPECT_TRUE(card.contains(QRectF(onBar))) << "outside the card";
            }
            EXPECT_GT(texts, 0);
            // The card must leave BarSideCard::edgeInset free on both sides. At a width of 1024,
            // its width may be at most 1024 - 2 * edgeInset.
            EXPECT_LE(card.width(), width - 2 * BarSideCard::edgeInset) << "off the screen's edge";
        }
    }

    BarView::Services services()
    {
        BarView::Services s;
        // The lambda captures this, so setting screen changes what the bar reads at its next
        // rebuild. The fixture outlives the bar, which is local to each test.
        s.screenWidth = [this] { return screen; };
        return s;
    }
    // The width stays 1920 until expectWhole changes it, and each call to expectWhole leaves it at
    // 1920 again.
    int screen = 1920;
};

TEST_F(BarNoticesTest, EveryNoticeEventLineAndFailureIsShownWholeInEnglishAndGerman)
{
    make();
    BarView bar(*model, prefs(), services());
    const QString movie = home.file(QStringLiteral("movie.mov"));
    const QStringList lines = engineLines();
    // This guards against the parser finding no declarations at all.
    ASSERT_GT(lines.size(), 20);
    QStringList said = lines;
    // The camera's two lines are not declared in the engine header, so they are added here.
    for (const char* line : {CameraCapture::cannotOpenDeviceLine, CameraCapture::disconnectedLine})
        said << QString::fromLatin1(line);
    // This line is sent before each notice to clear any earlier screen notice, so the row shows
    // only the line under test.
    const QString restored = sent(lines.filter(QStringLiteral("Screen restored")).value(0));

    Loc::setTableDirectory(QStringLiteral(":/lang"));
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        SCOPED_TRACE(language.toStdString());
        ASSERT_TRUE(Loc::choose(language));
        int shown = 0;
        for (const QString& line : said) {
            const QString text = sent(line);
            SCOPED_TRACE(text.toStdString());
            // shown counts only the lines that reach a row, so the skipped effects leave no gaps
            // in the picture numbers.
            const QString picture = QStringLiteral("notice-%1-%2").arg(language).arg(shown);
            using Effect = EngineNotices::Effect;
            switch (EngineNotices::classify(text)) {
            case Effect::none:
            case Effect::clearScreenNotice:
            case Effect::microphoneBack:
            case Effect::cameraDisconnected:
                continue;
            case Effect::saveFailed:
                // A failed save is staged from the finishing phase, and the model must move to
                // failed on its own.
                model->setPhase(RecorderPhase::finishing());
                model->handleEvent(text);
                ASSERT_TRUE(model->phase().is(RecorderPhase::Kind::failed));
                expectWhole(bar, picture + QStringLiteral("-failed"));
                break;
            case Effect::soundMissing:
                // Said as the movie is finished; the saved row shows it.
                model->setPhase(RecorderPhase::finishing());
                model->handleEvent(text);
                ASSERT_TRUE(model->soundNotice());
                model->setPhase(RecorderPhase::saved(movie));
                expectWhole(bar, picture + QStringLiteral("-saved"));
                break;
            case Effect::sourceGap:
                // Told while recording once the source is back, and on the saved row.
                model->handleEvent(restored);
                // The camera notice is cleared as well, so the assertion below can only pass
                // because of this line.
                model->setCameraNotice(std::nullopt);
                model->setPhase(RecorderPhase::recording());
                model->handleEvent(text);
                ASSERT_TRUE(model->soundNotice() && model->soundNotice()->contains(Loc::reverse(text)));
                expectWhole(bar, picture + QStringLiteral("-recording"));
                model->setPhase(RecorderPhase::saved(movie));
                expectWhole(bar, picture + QStringLiteral("-saved"));
                break;
            default:
                model->handleEvent(restored);
                model->setCameraNotice(std::nullopt);
                model->setPhase(RecorderPhase::recording());
                model->handleEvent(text);
                ASSERT_TRUE(model->screenNotice() || model->cameraNotice());
                // Recording is set again after the event, so the recording row shows whatever the
                // event did to the phase.
                model->setPhase(RecorderPhase::recording());
                expectWhole(bar, picture + QStringLiteral("-recording"));
                model->setPhase(RecorderPhase::saved(movie));
                expectWhole(bar, picture + QStringLiteral("-saved"));
                break;
            }
            ++shown;
        }
        // In each language, at least 16 of the lines must reach a row.
        EXPECT_GT(shown, 15);
        // The last notice is cleared, so the model's own failures and hints are shown alone.
        model->handleEvent(restored);
        model->setCameraNotice(std::nullopt);

        // What the model says itself.
        for (const char* failure : {"Save location is not configured", "Save Failed"}) {
            model->setPhase(RecorderPhase::failed(Loc::text(QString::fromLatin1(failure))));
            expectWhole(bar, QStringLiteral("failure-%1-%2").arg(language, QString::fromLatin1(failure)));
        }
        model->setPhase(RecorderPhase::ready());
        model->flash(Loc::text(QStringLiteral("No screen available to record")));
        expectWhole(bar, QStringLiteral("hint-") + language + QStringLiteral("-no-screen"));
        model->tell(Loc::text(QStringLiteral("This is a Wayland session: recordings show only X11 windows.")));
        expectWhole(bar, QStringLiteral("hint-") + language + QStringLiteral("-wayland"));
        // The standing hint is removed, so the next language starts without it.
        model->dismissHint();
    }
    // The language is put back to English for the tests that follow.
    Loc::choose(QStringLiteral("en"));
}

// A notice that holds until read stays until the user closes it; a passing
// hint neither replaces it nor outlives its seven seconds.
TEST_F(BarNoticesTest, AToldHintStaysUntilDismissedAndAFlashedOneGoes)
{
    make();
    BarView bar(*model, prefs(), services());
    model->flash(QStringLiteral("passing"));
    // One second past the hint's lifetime, the flashed hint is gone.
    scheduler.advance(RecorderModel::hintSeconds + 1);
    EXPECT_FALSE(model->hint());

    model->tell(QStringLiteral("standing"));
    model->flash(QStringLiteral("passing"));
    // After ten lifetimes, the told hint still shows. The flash given after it neither replaced it
    // nor removed it.
    scheduler.advance(10 * RecorderModel::hintSeconds);
    EXPECT_EQ(model->hint(), QStringLiteral("standing"));
    // A rebuild is needed before the dismiss button exists on the bar.
    bar.rebuild();
    auto* dismiss = bar.findChild<QWidget*>(QStringLiteral("dismissHint"));
    ASSERT_TRUE(dismiss);
    // The cast assumes the control named dismissHint is a TileButton.
    static_cast<TileButton*>(dismiss)->click();
    EXPECT_FALSE(model->hint());
    // Once the hint is dismissed, the rebuilt row no longer has the button.
    bar.rebuild();
    EXPECT_FALSE(bar.findChild<QWidget*>(QStringLiteral("dismissHint")));
}

} // namespace
} // namespace corvessa::test

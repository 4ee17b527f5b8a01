/*
 * Tests the system-audio permission probe against a synthetic audio input that can play a tone or
 * fail at a chosen stage. Each case reads two results: the verdict passed to the callback, and the
 * stored "sysAudioAuth" integer, which is 1 after a grant and 2 after a refusal. It also reads the
 * "[sys-audio-auth]" lines from the recorder log under a temporary home. The background checks
 * keep per-session state, and ServiceScope resets it through resetSession. That state is why the
 * cases can assume no verification has run yet.
 */
#include "capture/AudioCapturePermission.h"
#include "platform/AudioInputError.h"
#include "platform/synthetic/SyntheticAudioInput.h"
#include "platform/core/UserDefaults.h"
#include "support/ServiceScope.h"
#include "support/TempHome.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvessa;

namespace {

class AudioCapturePermissionTest : public ::testing::Test {
protected:
    // Takes resetSession, so the probing and verified-this-session flags that the background-check
    // case reads do not carry over between tests.
    test::ServiceScope session{AudioCapturePermission::resetSession};
    QStringList probeLines() const
    {
        // The log lives under the temporary home. A missing file yields an empty list, so a count
        // of zero means no probe logged anything.
        QFile f(home.file(QStringLiteral(".local/state/Recorder/recorder.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral("[sys-audio-auth]"));
    }
    // This is nullopt until the probe writes a value, which lets the screen-access case expect
    // nothing stored.
    std::optional<qint64> stored() const { return UserDefaults::standard().integer(QStringLiteral("sysAudioAuth")); }

    corvessa::test::TempHome home;
    std::shared_ptr<SyntheticAudioInput> input = std::make_shared<SyntheticAudioInput>();
};

} // namespace

// The shortest text that still names the float. Whole numbers keep ".0", and 0.00001f switches to
// exponent form "1e-05" while 0.0001f stays fixed.
TEST(AudioCapturePermissionTextTest, PeaksPrintAsTheShortestFloatText)
{
    EXPECT_EQ(AudioCapturePermission::shortestText(0.0f), QStringLiteral("0.0"));
    EXPECT_EQ(AudioCapturePermission::shortestText(0.031622775f), QStringLiteral("0.031622775"));
    EXPECT_EQ(AudioCapturePermission::shortestText(1.0f), QStringLiteral("1.0"));
    EXPECT_EQ(AudioCapturePermission::shortestText(1.2f), QStringLiteral("1.2"));
    EXPECT_EQ(AudioCapturePermission::shortestText(0.0001f), QStringLiteral("0.0001"));
    EXPECT_EQ(AudioCapturePermission::shortestText(0.00001f), QStringLiteral("1e-05"));
    EXPECT_EQ(AudioCapturePermission::probeLine(0, 0.0f), QStringLiteral("[sys-audio-auth] Probe: received 0 chunks, peak 0.0"));
    EXPECT_EQ(AudioCapturePermission::probeLine(57, 0.5f),
              QStringLiteral("[sys-audio-auth] Probe: received 57 chunks, peak 0.5"));
    EXPECT_EQ(AudioCapturePermission::failureLine(QStringLiteral("x")), QStringLiteral("[sys-audio-auth] Probe failed: x"));
}

TEST_F(AudioCapturePermissionTest, AWorkingTapIsGrantedAndLogged)
{
    // The amplitude of 0.5 is what the log line must report as its peak.
    input->setTone(440, 0.5f);
    std::optional<bool> verdict;
    // The verdict comes asynchronously, so qWaitFor runs the event loop until the callback fires
    // or 5000 ms pass.
    AudioCapturePermission::probe(0.2, [&](bool granted) { verdict = granted; }, {}, input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdict.has_value(); }, 5000));
    EXPECT_TRUE(*verdict);
    EXPECT_EQ(stored(), 1);
    const QStringList lines = probeLines();
    ASSERT_EQ(lines.size(), 1);
    static const QRegularExpression line(QStringLiteral("\\[sys-audio-auth\\] Probe: received (\\d+) chunks, peak 0.5$"));
    const auto m = line.match(lines.front());
    ASSERT_TRUE(m.hasMatch()) << lines.front().toStdString();
    // A 0.2 probe of a live tone delivers at least five chunks here.
    EXPECT_GE(m.captured(1).toInt(), 5);
    // Zero routes shows the probe closed its input once it finished.
    EXPECT_EQ(input->activeRoutes(), 0);
}

TEST_F(AudioCapturePermissionTest, AFailingTapIsRefusedAndLoggedWithItsMessage)
{
    input->failAt(AudioInputError::Stage::Stream, QStringLiteral("Connection refused"));
    // Only the failure key is translated. The probe fills "%@" with the input's message, which
    // gives the French line checked below.
    const TextLookup french = [](const QString& key) {
        return key == QLatin1String("Failed to read system audio (%@)")
            ? QStringLiteral("Échec de l'activation de l'enregistrement audio du système (%@)")
            : QString();
    };
    std::optional<bool> verdict;
    AudioCapturePermission::probe(0.1, [&](bool granted) { verdict = granted; }, french, input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdict.has_value(); }, 5000));
    EXPECT_FALSE(*verdict);
    EXPECT_EQ(stored(), 2);
    ASSERT_EQ(probeLines().size(), 1);
    EXPECT_TRUE(probeLines().front().endsWith(QStringLiteral(
        " [sys-audio-auth] Probe failed: Échec de l'activation de l'enregistrement audio du système (Connection refused)")));
}

// A sound server that does not answer (not running yet, restarting) refused
// nothing: the probe gives no verdict, keeps what was stored, and a later
// check may run. It used to store a refusal that outlasted the server's return.
TEST_F(AudioCapturePermissionTest, ASoundServerNotAnsweringIsNoRefusal)
{
    // Preset to a grant, so the case can show that a connect failure leaves it untouched.
    UserDefaults::standard().setInteger(QStringLiteral("sysAudioAuth"), 1);
    input->failAt(AudioInputError::Stage::Connect, QStringLiteral("Connection refused"));
    std::optional<bool> verdict;
    AudioCapturePermission::verifyIfPossible(true, [&](bool granted) { verdict = granted; }, {}, input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdict.has_value(); }, 5000));
    EXPECT_FALSE(*verdict);
    EXPECT_EQ(stored(), 1);
    ASSERT_EQ(probeLines().size(), 1);
    EXPECT_TRUE(probeLines().front().endsWith(QStringLiteral(
        "Failed to enable system audio recording (Connection refused) (the sound server is not answering: nothing "
        "stored)")));

    // Back: the next check verifies it.
    input->failAt(std::nullopt);
    // Cleared so that the wait below sees the second call's verdict, not the first.
    verdict.reset();
    AudioCapturePermission::verifyIfPossible(true, [&](bool granted) { verdict = granted; }, {}, input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdict.has_value(); }, 5000));
    EXPECT_TRUE(*verdict);
    EXPECT_EQ(stored(), 1);
}

TEST_F(AudioCapturePermissionTest, BackgroundChecksNeedScreenAccessRunOnceAndStopAfterSuccess)
{
    int calls = 0;
    // Without screen access the check does nothing: no callback within 100 ms, and nothing stored.
    AudioCapturePermission::verifyIfPossible(false, [&](bool) { ++calls; }, {}, input);
    QTest::qWait(100);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(stored());

    int first = 0, second = 0;
    AudioCapturePermission::verifyIfPossible(true, [&](bool) { ++first; }, {}, input);
    {
        // The Locked accessors are read only while holding verificationLock. Right after the first
        // call, a probe is already marked as running.
        std::lock_guard lock(AudioCapturePermission::verificationLock());
        EXPECT_TRUE(AudioCapturePermission::probingLocked());
    }
    // Issued while the first probe runs, so it starts nothing and "second" stays 0.
    AudioCapturePermission::verifyIfPossible(true, [&](bool) { ++second; }, {}, input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first == 1; }, 5000));
    {
        std::lock_guard lock(AudioCapturePermission::verificationLock());
        EXPECT_FALSE(AudioCapturePermission::probingLocked());
        EXPECT_TRUE(AudioCapturePermission::verifiedThisSessionLocked());
    }
    // After a success in this session, further background checks are skipped. The 900 ms wait and
    // the single log line confirm no probe ran.
    AudioCapturePermission::verifyIfPossible(true, [&](bool) { ++second; }, {}, input);
    QTest::qWait(900);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(probeLines().size(), 1);

    // An explicit request still probes.
    std::optional<bool> verdict;
    // An explicit probe ignores the session flag and logs a second line.
    AudioCapturePermission::probe(0.05, [&](bool granted) { verdict = granted; }, {}, input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdict.has_value(); }, 5000));
    EXPECT_EQ(probeLines().size(), 2);
}

TEST_F(AudioCapturePermissionTest, AFailedBackgroundCheckMayRunAgain)
{
    // A refusal does not mark the session verified, so the next background check runs, grants, and
    // stores 1.
    input->failAt(AudioInputError::Stage::Stream, QStringLiteral("busy"));
    int calls = 0;
    std::optional<bool> last;
    AudioCapturePermission::verifyIfPossible(true, [&](bool v) { ++calls; last = v; }, {}, input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 5000));
    EXPECT_FALSE(*last);
    input->failAt(std::nullopt);
    AudioCapturePermission::verifyIfPossible(true, [&](bool v) { ++calls; last = v; }, {}, input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 5000));
    EXPECT_TRUE(*last);
    EXPECT_EQ(stored(), 1);
}

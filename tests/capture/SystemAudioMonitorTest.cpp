/*
 * Tests SystemAudioMonitor over a SyntheticAudioInput handed straight to it, so tone, injected
 * failures, opened streams and active routes can all be controlled and counted without a sound
 * server. Each test reads the persisted "sysAudioAuth" value through stored(). A working start
 * stores 1 and reports metered levels. A stored 2 blocks every attempt until a true verdict is
 * recorded in this session. Denied screen access blocks the start without storing anything. A
 * Connect-stage failure is reported but keeps the stored value. A Route-stage failure is reported
 * through the translated message and stores 2.
 */
#include "capture/AudioCapturePermission.h"
#include "capture/SystemAudioMonitor.h"
#include "platform/AudioInputError.h"
#include "platform/synthetic/SyntheticAudioInput.h"
#include "platform/core/UserDefaults.h"
#include "support/ServiceScope.h"
#include "support/TempHome.h"

#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace corvessa;

namespace {

class SystemAudioMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session.emplace(AudioCapturePermission::resetSession);
        // Every report is kept, empty ones included, so problems.back() is the outcome of the
        // latest start.
        monitor.setOnProblem([this](std::optional<QString> p) { problems.push_back(std::move(p)); });
        monitor.setOnLevel([this](LevelStats l) {
            std::lock_guard lock(mutex);
            levels.push_back(l);
        });
    }
    std::optional<test::ServiceScope> session;
    // An empty optional means nothing is stored under the key.
    std::optional<qint64> stored() const { return UserDefaults::standard().integer(QStringLiteral("sysAudioAuth")); }
    size_t levelCount()
    {
        std::lock_guard lock(mutex);
        return levels.size();
    }

    corvessa::test::TempHome home;
    std::shared_ptr<SyntheticAudioInput> input = std::make_shared<SyntheticAudioInput>();
    // input is declared above monitor, so it is built first; with an empty lookup the tests expect
    // untranslated messages.
    SystemAudioMonitor monitor{{}, input};
    std::vector<std::optional<QString>> problems;
    std::mutex mutex;
    std::vector<LevelStats> levels;
};

} // namespace

TEST_F(SystemAudioMonitorTest, AStartThatWorksMetersAndRemembersIt)
{
    input->setTone(300, 0.6f);
    monitor.setGain(2.0f);
    // With muting on, a start opens one route, which activeRoutes counts and stop must release.
    monitor.setMuteSpeakers(true);
    monitor.start();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_FALSE(problems[0]);
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(input->activeRoutes(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return levelCount() >= 3; }, 3000));
    monitor.stop();
    EXPECT_EQ(input->activeRoutes(), 0);
    std::lock_guard lock(mutex);
    // pre matches the tone amplitude of 0.6, and peak is exactly gain times pre.
    EXPECT_NEAR(levels.back().pre, 0.6f, 0.01f);
    EXPECT_FLOAT_EQ(levels.back().peak, 2.0f * levels.back().pre);
}

TEST_F(SystemAudioMonitorTest, AnEarlierFailureIsNotRetriedUntilVerifiedInThisRun)
{
    // A stored failure from an earlier run refuses the start without opening any stream.
    UserDefaults::standard().setInteger(QStringLiteral("sysAudioAuth"), 2);
    monitor.start();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], QStringLiteral("System Audio Not Authorized"));
    EXPECT_EQ(input->openedStreams(), 0);

    {
        // The calls with the Locked suffix are made while verificationLock is held; the block
        // releases it before start runs.
        std::lock_guard lock(AudioCapturePermission::verificationLock());
        AudioCapturePermission::recordVerdictLocked(true);
    }
    monitor.start();
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_FALSE(problems.back());
}

TEST_F(SystemAudioMonitorTest, WithoutScreenAccessNothingIsTried)
{
    // Without screen access nothing is opened and nothing is stored.
    monitor.setScreenAccess([] { return false; });
    monitor.start();
    EXPECT_EQ(problems.back(), QStringLiteral("System Audio Not Authorized"));
    EXPECT_EQ(input->openedStreams(), 0);
    EXPECT_FALSE(stored());
}

// The sound server gone while idle: the monitor says it cannot capture, and
// stores no refusal that would keep system audio off once the server is back.
TEST_F(SystemAudioMonitorTest, ASoundServerNotAnsweringIsReportedButNotRemembered)
{
    UserDefaults::standard().setInteger(QStringLiteral("sysAudioAuth"), 1);
    // A Connect-stage failure: its wording differs from the Route-stage one further down, and it
    // leaves the stored 1 in place.
    input->failAt(AudioInputError::Stage::Connect, QStringLiteral("Connection refused"));
    monitor.start();
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(problems.back(),
              QStringLiteral("Unable to capture System Audio: Failed to enable system audio recording (Connection refused)"));
    EXPECT_EQ(stored(), 1);

    // Clears the injected failure, so the next start succeeds.
    input->failAt(std::nullopt);
    monitor.start();
    EXPECT_TRUE(monitor.isRunning()) << "tried again once the server is back";
    EXPECT_FALSE(problems.back());
}

TEST_F(SystemAudioMonitorTest, AFailureIsReportedWithTheTapsMessageAndRemembered)
{
    input->failAt(AudioInputError::Stage::Route, QStringLiteral("Module initialization failed"));
    // Translates only the wrapper key; the tap's reason fills the %@ placeholder.
    const TextLookup italian = [](const QString& key) {
        if (key == QLatin1String("Unable to capture System Audio: %@"))
            return QStringLiteral("Impossibile acquisire l'audio di sistema: %@");
        return QString();
    };
    SystemAudioMonitor translated(italian, input);
    std::optional<QString> problem;
    translated.setOnProblem([&](std::optional<QString> p) { problem = p; });
    translated.setMuteSpeakers(true);
    translated.start();
    EXPECT_FALSE(translated.isRunning());
    EXPECT_EQ(problem,
              QStringLiteral("Impossibile acquisire l'audio di sistema: Failed to create recording device (Module initialization failed)"));
    // A Route failure stores 2 and leaves the session unverified.
    EXPECT_EQ(stored(), 2);
    std::lock_guard lock(AudioCapturePermission::verificationLock());
    EXPECT_FALSE(AudioCapturePermission::verifiedThisSessionLocked());
}

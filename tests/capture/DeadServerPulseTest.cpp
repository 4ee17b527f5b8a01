/*
 * Runs the capture classes against a PulseAudio server address where nothing listens, and checks
 * three things: each entry point fails with a readable reason, a failed permission probe leaves
 * the stored verdict alone and logs why, and the system audio monitor reports the failure again on
 * every start. The fixture points PULSE_SERVER at a socket path inside a temporary home before it
 * installs the services, and restores the variable afterwards.
 */
#include "capture/AudioCapturePermission.h"
#include "capture/MicMonitor.h"
#include "capture/OutputDevice.h"
#include "capture/SystemAudioMonitor.h"
#include "capture/SystemAudioTap.h"
#include "platform/AudioInput.h"
#include "platform/AudioInputError.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/core/UserDefaults.h"
#include "support/ServiceScope.h"
#include "support/TempHome.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvessa;

namespace {

// Points the client at a socket nobody listens on, as when the server died.
class DeadServerPulseTest : public ::testing::Test {
protected:
    // The variable is changed before the input service is built, so every client created from here
    // on connects to the dead address.
    void SetUp() override
    {
        // The value and its presence are saved separately, because TearDown must tell an empty
        // value apart from an unset variable.
        m_saved = qgetenv("PULSE_SERVER");
        m_had = qEnvironmentVariableIsSet("PULSE_SERVER");
        // The "unix:" prefix makes this a local socket path; no file by that name is created, so
        // each connection is refused.
        qputenv("PULSE_SERVER", ("unix:" + home.file(QStringLiteral("no-server")).toUtf8()));
        input.emplace(std::make_shared<PulseAudioInput>());
        session.emplace(AudioCapturePermission::resetSession);
    }
    void TearDown() override
    {
        if (m_had)
            qputenv("PULSE_SERVER", m_saved);
        else
            qunsetenv("PULSE_SERVER");
    }
    // Declared before the scopes, so the temporary home is destroyed after them.
    corvessa::test::TempHome home;
    std::optional<corvessa::test::ServiceScope> input, session;
    QByteArray m_saved;
    bool m_had = false;
};

} // namespace

TEST_F(DeadServerPulseTest, EveryEntryFailsWithAClearReason)
{
    try {
        // A fresh client, not the installed one: listing must throw at the Connect stage, carrying
        // the socket error text.
        PulseAudioInput().sources();
        FAIL() << "listing succeeded without a server";
    } catch (const AudioInputError& e) {
        EXPECT_EQ(e.stage(), AudioInputError::Stage::Connect);
        EXPECT_EQ(e.detail(), QStringLiteral("Connection refused"));
    }

    // The tap wraps the same connect error in its own message.
    SystemAudioTap tap(false);
    try {
        tap.prepare();
        FAIL() << "prepare succeeded without a server";
    } catch (const SystemAudioTap::TapError& e) {
        EXPECT_EQ(e.errorDescription, QStringLiteral("Failed to enable system audio recording (Connection refused)"));
    }
    tap.stop(); // harmless after a failed prepare
    // Queries that answer with a value rather than throwing must still answer without a server: 0
    // from crash recovery, the built-in speaker assumed, no microphones.
    EXPECT_EQ(SystemAudioTap::recoverAfterCrash(), 0);
    EXPECT_TRUE(OutputDevice::isBuiltInSpeaker());
    EXPECT_TRUE(MicMonitor::devices().empty());

    MicMonitor mic;
    std::vector<std::optional<QString>> problems;
    mic.setOnProblem([&](std::optional<QString> p) { problems.push_back(p); });
    // The problem is reported through the callback before start returns, so it can be checked
    // right away.
    mic.start(std::nullopt);
    EXPECT_FALSE(mic.isRunning());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems.front(), QStringLiteral("No Microphone Available"));
}

// No server is no refusal: nothing is stored (a refusal would keep system
// audio off once the server is back), and the log says why.
TEST_F(DeadServerPulseTest, AProbeWithoutAServerStoresNoRefusalAndLogsTheReason)
{
    // The stored verdict is seeded with 1, so an unchanged value shows the probe wrote nothing.
    UserDefaults::standard().setInteger(QStringLiteral("sysAudioAuth"), 1);
    std::optional<bool> verdict;
    AudioCapturePermission::probe(0.1, [&](bool granted) { verdict = granted; });
    // The verdict arrives asynchronously; qWaitFor keeps the event loop running for up to 10 s
    // until the callback has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return verdict.has_value(); }, 10000));
    EXPECT_FALSE(*verdict);
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("sysAudioAuth")), 1);
    QFile log(home.file(QStringLiteral(".local/state/Recorder/recorder.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("[sys-audio-auth] Probe failed: Failed to enable system audio recording "
                                       "(Connection refused) (the sound server is not answering: nothing stored)\n"));
}

TEST_F(DeadServerPulseTest, TheSystemAudioMonitorReportsTheFailureAndTriesAgain)
{
    SystemAudioMonitor monitor;
    std::vector<std::optional<QString>> problems;
    monitor.setOnProblem([&](std::optional<QString> p) { problems.push_back(p); });
    const QString unable =
        QStringLiteral("Unable to capture System Audio: Failed to enable system audio recording (Connection refused)");
    // Two starts in a row: the second one tries again and fails the same way, instead of reporting
    // a refusal.
    monitor.start();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], unable);
    EXPECT_FALSE(UserDefaults::standard().integer(QStringLiteral("sysAudioAuth")));
    monitor.start();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[1], unable) << "not taken for a refusal";
}

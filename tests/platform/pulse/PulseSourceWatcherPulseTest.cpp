/*
 * Tests how PulseAudio microphone changes reach a caller, mostly against a real server from the
 * Pulse fixture. A pure check covers which subscription events PulseSourceWatcher::matters
 * accepts. The live tests hand PulseAudioInput::observeSources a counting handler, change the
 * server with pactl, and wait for the count to rise. The other tests check the log for a lost
 * connection and for a missing server. PULSE_SERVER is changed only for the span a test needs and
 * then put back.
 */
#include "platform/core/XdgPaths.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/pulse/PulseMicrophoneAccess.h"
#include "platform/pulse/PulseSourceWatcher.h"
#include "support/PulseFixture.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace corvessa;
using namespace std::chrono_literals;

namespace {

// Counts the watcher's calls; tests wait for a count, never for a time.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    std::function<void()> handler()
    {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    // Waits until at least n calls have come, giving up after 30 s; false means they never came.
    // Counting with >= lets extra calls from other events pass.
    bool waitFor(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return count >= n; });
    }
};

// False when the log cannot be opened, so a missing log reads as the text being absent.
bool logContains(const QString& text)
{
    QFile f(XdgPaths::logFile());
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text);
}

} // namespace

TEST(PulseSourceWatcher, OnlySourcesComingOrGoingAndServerChangesMatter)
{
    // A subscription event is a facility and a kind OR-ed into one value, so both parts have to be
    // built together here.
    const auto event = [](int facility, int kind) { return pa_subscription_event_type_t(facility | kind); };
    EXPECT_TRUE(PulseSourceWatcher::matters(event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_NEW)));
    EXPECT_TRUE(PulseSourceWatcher::matters(event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_REMOVE)));
    EXPECT_TRUE(PulseSourceWatcher::matters(event(PA_SUBSCRIPTION_EVENT_SERVER, PA_SUBSCRIPTION_EVENT_CHANGE)));
    // A source changing in place does not count; only sources arriving or leaving do.
    EXPECT_FALSE(PulseSourceWatcher::matters(event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_CHANGE)));
    EXPECT_FALSE(PulseSourceWatcher::matters(event(PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_NEW)));
}

TEST(PulseSourceWatcher, AMicrophoneArrivingAndLeavingIsTold)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    PulseAudioInput input;
    EXPECT_EQ(PulseMicrophoneAccess::probe(), Permissions::Access::granted);
    Calls calls;
    // The observation is held until the end of the test, so the watcher keeps calling the handler.
    const auto observation = input.observeSources(calls.handler());

    const auto module = pulse->pactl({"load-module", "module-sine-source", "source_name=arrived_mic"});
    ASSERT_TRUE(module);
    ASSERT_TRUE(calls.waitFor(1));
    const auto sources = input.sources();
    EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [](const AudioDevice& d) { return d.name == "arrived_mic"; }));

    // The count is read under the lock, as the handler may be writing it. Waiting for seen + 1
    // then tells the unload's call apart from any that came after the load.
    int seen = 0;
    {
        std::lock_guard lock(calls.mutex);
        seen = calls.count;
    }
    // pactl prints the new module's index for load-module; trimmed() drops the line ending before
    // it is passed back.
    ASSERT_TRUE(pulse->pactl({"unload-module", module->trimmed()}));
    EXPECT_TRUE(calls.waitFor(seen + 1));
}

TEST(PulseSourceWatcher, ALostConnectionEndsTheObservationQuietly)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    test::TempHome home;
    // The watcher connects through a socket of its own, which is then taken
    // away: its connection ends as when the server dies.
    const QString socket = pulse->directory() + QStringLiteral("/second");
    const auto module = pulse->pactl({"load-module", "module-native-protocol-unix", "auth-anonymous=1",
                                      "socket=" + socket});
    ASSERT_TRUE(module);
    const QByteArray server = qgetenv("PULSE_SERVER");
    // PULSE_SERVER points at the second socket only while the observation is created, so only the
    // watcher connects through it. It is restored before pactl runs again.
    qputenv("PULSE_SERVER", "unix:" + socket.toUtf8());
    Calls calls;
    const auto observation = PulseAudioInput().observeSources(calls.handler());
    qputenv("PULSE_SERVER", server);
    // Unloading the module takes the socket away and ends the watcher's connection.
    ASSERT_TRUE(pulse->pactl({"unload-module", module->trimmed()}));

    const QString lost = QStringLiteral("[audio] lost the sound server");
    // Polls for up to 300 × 100 ms = 30 s, since the watcher logs the loss from its own thread.
    for (int i = 0; i < 300 && !logContains(lost); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(logContains(lost));
}

TEST(PulseSourceWatcher, WithoutAServerTheMicrophoneIsDeniedAndNothingIsObserved)
{
    test::TempHome home;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // A socket path inside the temporary home where no server listens.
    qputenv("PULSE_SERVER", "unix:" + home.file(QStringLiteral("no-server")).toUtf8());
    EXPECT_EQ(PulseMicrophoneAccess::probe(), Permissions::Access::denied);
    // Nobody refused anything: the settings say the server is what is missing.
    EXPECT_EQ(PulseMicrophoneAccess::status(),
              Permissions::Status(Permissions::Access::denied, Permissions::Obstacle::serviceDown));
    Calls calls;
    // Even without a server, observeSources returns an observation; the missing watch is only
    // logged.
    EXPECT_TRUE(PulseAudioInput().observeSources(calls.handler()));
    EXPECT_TRUE(logContains(QStringLiteral("[audio] microphone changes are not observed")));
    // An unset variable is unset again rather than left empty, so later tests see the environment
    // as it was.
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

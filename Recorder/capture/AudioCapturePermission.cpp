/*
 * Finds out whether system audio can be captured by running a short-lived tap, and keeps the
 * answer in two places: a flag for this run and the "sysAudioAuth" user default. The flags live in
 * this file and are read or written only under verificationLock, which the idle system-audio
 * monitor also takes. probe() does the work on its own serial queue and brings the verdict back to
 * the main queue. verifyIfPossible() wraps probe() with the "probing" flag, so at most one
 * background check runs at a time.
 */
#include "capture/AudioCapturePermission.h"

#include "capture/AudioLevel.h"
#include "platform/core/RecorderLog.h"
#include "capture/SystemAudioTap.h"
#include "platform/core/MainQueue.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/UserDefaults.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

namespace corvessa {

namespace {

// True only after a probe or a monitor start succeeded in this run; a failure clears it again, so
// a later check may probe once more.
bool verified = false;
// Set only by verifyIfPossible(), never by probe() itself, so explicit probes can run beside a
// background one.
bool probing = false;

// Probes block their thread for the wait, so they get one of their own.
SerialQueue& probeQueue()
{
    // A function-local static, built on first use; being one serial queue, probes run one after
    // another, never side by side.
    static SerialQueue queue("sys.audio.probe", SerialQueue::QoS::UserInitiated);
    return queue;
}

} // namespace

std::mutex& AudioCapturePermission::verificationLock()
{
    static std::mutex lock;
    return lock;
}

bool AudioCapturePermission::verifiedThisSessionLocked()
{
    return verified;
}

bool AudioCapturePermission::probingLocked()
{
    return probing;
}

void AudioCapturePermission::recordVerdictLocked(bool granted)
{
    // A refusal also clears the run flag, so a stored 2 is honoured again by the monitor.
    verified = granted;
    UserDefaults::standard().setInteger(QString::fromLatin1(defaultsKey), granted ? 1 : 2);
}

void AudioCapturePermission::resetSession()
{
    std::lock_guard lock(verificationLock());
    // The stored default is left as it is; only the in-memory state is forgotten.
    verified = false;
    probing = false;
}

void AudioCapturePermission::probe(double waitSeconds, Completion completion, TextLookup text,
                                   std::shared_ptr<AudioInput> input)
{
    probeQueue().async([waitSeconds, completion = std::move(completion), text = std::move(text),
                        input = std::move(input)] {
        // A probe never mutes the speakers.
        SystemAudioTap tap(false, text, input);
        std::mutex countLock;
        float peak = 0;
        int chunks = 0;
        bool granted = false;
        bool answered = true; // a server that does not answer refuses nothing: no verdict is kept
        try {
            tap.prepare();
            // The handler runs on the tap's queue while this thread sleeps, hence countLock around
            // the counters.
            tap.start([&](SampleBuffer buffer) {
                // Buffers that yield no level are neither counted nor measured.
                const auto level = AudioLevel::process(buffer, 1.0f);
                if (!level)
                    return;
                std::lock_guard lock(countLock);
                peak = std::max(peak, level->peak);
                ++chunks;
            });
            // A negative wait is clamped to zero, so the probe still starts and stops the tap.
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, waitSeconds)));
            int n;
            float p;
            {
                std::lock_guard lock(countLock);
                n = chunks;
                p = peak;
            }
            RecorderLog::write(probeLine(n, p));
            // Reaching here grants access even when no chunk arrived (n is 0): silence still
            // proves the tap could start.
            granted = true;
        } catch (const SystemAudioTap::TapError& e) {
            // Only a Connect-stage failure, or a server found gone when checked again, counts as
            // no verdict.
            answered = !e.serverAway;
            RecorderLog::write(answered ? failureLine(e.errorDescription) : unansweredLine(e.errorDescription));
        }
        tap.stop(); // no handler call after this, so the counters may go

        // Only plain values are captured; the tap and counters are gone by the time this runs.
        MainQueue::async([granted, answered, completion] {
            if (answered) {
                std::lock_guard lock(verificationLock());
                recordVerdictLocked(granted);
            }
            if (completion)
                completion(granted);
        });
    });
}

void AudioCapturePermission::verifyIfPossible(bool screenGranted, Completion completion, TextLookup text,
                                              std::shared_ptr<AudioInput> input)
{
    {
        std::lock_guard lock(verificationLock());
        // Returns without calling the completion, so callers must not wait on it in these cases.
        if (verified || probing || !screenGranted)
            return;
        // Set under the same lock as the check, so two callers cannot both start a probe.
        probing = true;
    }
    probe(
        backgroundWait,
        [completion = std::move(completion)](bool granted) {
            {
                std::lock_guard lock(verificationLock());
                // Cleared before the completion runs, so a completion may itself start the next
                // check.
                probing = false;
            }
            if (completion)
                completion(granted);
        },
        std::move(text), std::move(input));
}

QString AudioCapturePermission::probeLine(int chunks, float peak)
{
    // For example, 12 chunks with a peak of 0.5 gives "received 12 chunks, peak 0.5".
    return QStringLiteral("[sys-audio-auth] Probe: received %1 chunks, peak %2").arg(chunks).arg(shortestText(peak));
}

QString AudioCapturePermission::failureLine(const QString& description)
{
    return QStringLiteral("[sys-audio-auth] Probe failed: ") + description;
}

QString AudioCapturePermission::unansweredLine(const QString& description)
{
    return failureLine(description) + QStringLiteral(" (the sound server is not answering: nothing stored)");
}

QString AudioCapturePermission::shortestText(float value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    const float magnitude = std::fabs(value);
    // Zero and magnitudes from 1e-4 up to just under 16777216 are written in fixed form; anything
    // else uses an exponent, so 2e7 reads "2e+07".
    const bool exponent = magnitude != 0 && (magnitude < 1e-4f || magnitude >= 16777216.0f);
    const auto result = std::to_chars(buf, buf + sizeof buf, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, result.ptr - buf);
    // Fixed form prints whole numbers without a point, so 100 becomes "100" and then "100.0", and
    // 0 becomes "0.0".
    if (!exponent && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace corvessa

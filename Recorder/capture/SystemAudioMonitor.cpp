/*
 * Runs the idle system-audio meter. start() first checks screen access and any stored refusal
 * under the permission lock. It then builds a tap whose handler turns each buffer into levels. The
 * handler finds the level callback and the gain through a shared block, not through the monitor.
 * Each start reports either a problem text or nothing through the problem handler, and records its
 * verdict.
 */
#include "capture/SystemAudioMonitor.h"

#include "capture/AudioCapturePermission.h"
#include "capture/AudioLevel.h"
#include "capture/LocalizedText.h"
#include "capture/SystemAudioTap.h"
#include "platform/core/UserDefaults.h"

namespace corvessa {

SystemAudioMonitor::SystemAudioMonitor(TextLookup text, std::shared_ptr<AudioInput> input)
    : m_text(std::move(text)), m_input(std::move(input))
{
}

SystemAudioMonitor::~SystemAudioMonitor()
{
    // Stopping here ensures no level callback runs once the monitor is gone.
    stop();
}

void SystemAudioMonitor::setOnLevel(LevelHandler handler)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->onLevel = std::move(handler);
}

void SystemAudioMonitor::report(std::optional<QString> problem)
{
    if (m_onProblem)
        m_onProblem(std::move(problem));
}

void SystemAudioMonitor::start()
{
    stop();
    std::unique_lock lock(AudioCapturePermission::verificationLock());
    // With no screen-access check set, screen capture counts as granted.
    const bool screen = !m_screenAccess || m_screenAccess();
    const qint64 stored =
        UserDefaults::standard().integer(QString::fromLatin1(AudioCapturePermission::defaultsKey)).value_or(0);
    // A stored 2 blocks the start unless this run has already verified audio; a stored 2 with the
    // run flag true goes ahead.
    if (!screen || (stored == 2 && !AudioCapturePermission::verifiedThisSessionLocked())) {
        lock.unlock();
        report(localizedText(m_text, QString::fromUtf8(notAuthorizedText)));
        return;
    }
    // The lock is released before the tap is built, so prepare and start never run while holding
    // it.
    lock.unlock();

    auto tap = std::make_unique<SystemAudioTap>(m_muteSpeakers, m_text, m_input);
    try {
        tap->prepare();
        // The handler captures the shared block, not this, and copies the callback under its mutex
        // so it is called without the lock held.
        tap->start([shared = m_shared](SampleBuffer buffer) {
            const auto level = AudioLevel::process(buffer, 1.0f);
            if (!level)
                return;
            LevelHandler onLevel;
            {
                std::lock_guard l(shared->mutex);
                onLevel = shared->onLevel;
            }
            // Peak and RMS are scaled for display; the third value is the unscaled peak.
            const float g = shared->gain;
            if (onLevel)
                onLevel({g * level->peak, g * level->rms, level->peak});
        });
    } catch (const SystemAudioTap::TapError& e) {
        tap->stop();
        // A sound server that does not answer refused nothing.
        if (!e.serverAway) {
            std::lock_guard l(AudioCapturePermission::verificationLock());
            AudioCapturePermission::recordVerdictLocked(false);
        }
        report(localizedText(m_text, QString::fromUtf8(unableText), {e.errorDescription}));
        return;
    }
    // The tap is kept only after a successful start, so isRunning() stays false after a failure.
    m_tap = std::move(tap);
    report(std::nullopt);
    std::lock_guard l(AudioCapturePermission::verificationLock());
    // Success sets the run flag, so later starts skip the stored-refusal check.
    AudioCapturePermission::recordVerdictLocked(true);
}

void SystemAudioMonitor::stop()
{
    if (!m_tap)
        return;
    m_tap->stop();
    m_tap.reset();
}

} // namespace corvessa

/*
 * Answers permission questions by running the probe given for each kind, a kind without a probe
 * counting as granted. request() only reports the access as it stands now, through its callback.
 * openSettings() logs the pane and hands it to an opener that can be replaced at any time.
 */
#include "platform/ProbedPermissions.h"

#include "platform/core/RecorderLog.h"

namespace corvessa {

ProbedPermissions::ProbedPermissions(Probes probes, SettingsOpener opener)
    : m_probes(std::move(probes)), m_opener(std::move(opener))
{
}

Permissions::Access ProbedPermissions::access(Kind kind)
{
    return status(kind).access;
}

Permissions::Status ProbedPermissions::status(Kind kind)
{
    const Probe& probe = kind == Kind::screen       ? m_probes.screen
                         : kind == Kind::microphone ? m_probes.microphone
                                                    : m_probes.camera;
    return probe ? probe() : Status(Access::granted);
}

void ProbedPermissions::request(Kind kind, std::function<void(Access)> done)
{
    const Access answer = access(kind);
    if (done)
        done(answer);
}

void ProbedPermissions::openSettings(const QString& pane)
{
    RecorderLog::write(QStringLiteral("[perm] privacy settings requested: ") + pane);
    // The opener is copied under the lock and called after the lock is released, so an opener that
    // calls setSettingsOpener() does not deadlock on this non-recursive mutex.
    SettingsOpener opener;
    {
        std::lock_guard lock(m_mutex);
        opener = m_opener;
    }
    if (opener)
        opener(pane);
}

void ProbedPermissions::setSettingsOpener(SettingsOpener opener)
{
    std::lock_guard lock(m_mutex);
    m_opener = std::move(opener);
}

} // namespace corvessa

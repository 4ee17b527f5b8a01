/*
 * Judges camera permission by calling access() on each video node listed in a directory, without
 * opening any. decide() turns the errno values into denied only when at least one node exists and
 * every node refused for permission. status() also logs the refusal only on entering denial and
 * marks an empty node list as the noDevice obstacle. A mutex serialises probes and guards the
 * logged flag.
 */
#include "platform/v4l2/V4L2CameraAccess.h"

#include "platform/core/RecorderLog.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>

namespace corvessa {

namespace {

// Only EACCES and EPERM count as a refusal; errors such as a missing or busy node do not.
bool refused(int error)
{
    return error == EACCES || error == EPERM;
}

} // namespace

V4L2CameraAccess::V4L2CameraAccess(std::shared_ptr<V4L2Io> io, QString directory)
    : m_io(std::move(io)), m_directory(std::move(directory))
{
}

Permissions::Access V4L2CameraAccess::probe()
{
    return status().access;
}

Permissions::Status V4L2CameraAccess::status()
{
    std::lock_guard lock(m_mutex);
    std::vector<Attempt> attempts;
    for (const QString& node : m_io->listNodes(m_directory)) {
        // errno is read right after the failed call, before anything else can overwrite it.
        const int error = m_io->access(node) < 0 ? errno : 0;
        attempts.push_back({node, error});
    }
    const Permissions::Access access = decide(attempts);
    const bool denied = access == Permissions::Access::denied;
    // m_told drops back to false on any probe that is not denied, so a later denial is logged
    // again.
    if (denied && !m_told)
        RecorderLog::write(refusalLine(attempts));
    m_told = denied;
    if (attempts.empty())
        return {access, Permissions::Obstacle::noDevice};
    return access;
}

Permissions::Access V4L2CameraAccess::decide(const std::vector<Attempt>& attempts)
{
    // A node that vanished or is busy says nothing about our rights.
    const bool allRefused = !attempts.empty()
        && std::all_of(attempts.begin(), attempts.end(), [](const Attempt& a) { return refused(a.error); });
    return allRefused ? Permissions::Access::denied : Permissions::Access::granted;
}

QString V4L2CameraAccess::refusalLine(const std::vector<Attempt>& attempts)
{
    QStringList nodes;
    for (const Attempt& a : attempts) {
        if (refused(a.error))
            nodes << a.node;
    }
    return QStringLiteral("[perm] camera: %1 refused (permission denied); add the user to the \"video\" group")
        .arg(nodes.join(QStringLiteral(", ")));
}

} // namespace corvessa

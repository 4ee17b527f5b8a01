/*
 * Keeps access values, request answers, request counts and obstacles for three kinds in arrays
 * indexed by the Kind's numeric value, all under one mutex.
 */
#include "platform/synthetic/SyntheticPermissions.h"

namespace corvessa {

SyntheticPermissions::SyntheticPermissions(Access initial) : m_access{initial, initial, initial}
{
}

Permissions::Access SyntheticPermissions::access(Kind kind)
{
    std::lock_guard lock(m_mutex);
    // at() throws std::out_of_range for a Kind whose value is 3 or more.
    return m_access.at(index(kind));
}

Permissions::Status SyntheticPermissions::status(Kind kind)
{
    std::lock_guard lock(m_mutex);
    return {m_access.at(index(kind)), m_obstacles.at(index(kind))};
}

void SyntheticPermissions::setObstacle(Kind kind, Obstacle obstacle)
{
    std::lock_guard lock(m_mutex);
    m_obstacles.at(index(kind)) = obstacle;
}

void SyntheticPermissions::request(Kind kind, std::function<void(Access)> done)
{
    Access answer;
    {
        std::lock_guard lock(m_mutex);
        const size_t i = index(kind);
        // Every request is counted, including requests for kinds already settled.
        ++m_requests.at(i);
        // Only notDetermined is replaced, so once a kind is settled, changing its answer has no
        // effect until setAccess resets it.
        if (m_access.at(i) == Access::notDetermined)
            m_access.at(i) = m_answer.at(i);
        answer = m_access.at(i);
    }
    if (done)
        done(answer);
}

void SyntheticPermissions::openSettings(const QString& pane)
{
    std::lock_guard lock(m_mutex);
    // Panes are appended in order, duplicates included.
    m_panes << pane;
}

void SyntheticPermissions::setAccess(Kind kind, Access access)
{
    std::lock_guard lock(m_mutex);
    m_access.at(index(kind)) = access;
}

void SyntheticPermissions::setRequestAnswer(Kind kind, Access answer)
{
    std::lock_guard lock(m_mutex);
    m_answer.at(index(kind)) = answer;
}

int SyntheticPermissions::requestCount(Kind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_requests.at(index(kind));
}

QStringList SyntheticPermissions::openedPanes() const
{
    std::lock_guard lock(m_mutex);
    return m_panes;
}

} // namespace corvessa

/*
 * Holds one process-wide input moment; each Scope swaps its own in and restores the one before, so
 * nested scopes unwind in order.
 */
#include "platform/core/InputMoment.h"

#include "platform/core/HostClock.h"
#include "platform/core/ServerTime.h"

#include <utility>

namespace corvessa {

namespace {

std::optional<MediaTime>& moment()
{
    static std::optional<MediaTime> at;
    return at;
}

} // namespace

std::optional<MediaTime> InputMoment::current()
{
    return moment();
}

MediaTime InputMoment::fromServerTime(uint32_t serverMs)
{
    // The stamp is placed against the host clock read now, in nanoseconds.
    return MediaTime(ServerTime::toHost(serverMs, HostClock::nanoseconds()), 1000000000);
}

InputMoment::Scope::Scope(std::optional<MediaTime> at) : m_outer(std::exchange(moment(), at)) {}

InputMoment::Scope::~Scope()
{
    moment() = m_outer;
}

} // namespace corvessa

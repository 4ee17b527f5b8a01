#include "platform/core/ServerTime.h"

namespace corvessa {

int64_t ServerTime::toHost(uint32_t serverMs, int64_t nowNs)
{
    constexpr int64_t ms = 1000000;
    const int64_t nowMs = nowNs / ms;
    // How long ago, modulo the stamp's wrap.
    const int64_t age = int64_t(uint32_t(uint32_t(nowMs) - serverMs));
    if (age > maxAgeMs)
        return nowNs;
    return (nowMs - age) * ms;
}

} // namespace corvessa

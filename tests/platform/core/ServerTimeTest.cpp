#include "platform/core/ServerTime.h"

#include <gtest/gtest.h>

#include <optional>

using namespace corvessa;

// A local server's stamp is the monotonic clock in milliseconds, wrapped at
// 32 bits: it is read back to the host clock across the wrap; a stamp that is
// no recent time of ours (a remote server's clock, a stamp from the future)
// stands for now.
TEST(ServerTime, StampsOfThisMachinesClockAreReadBackAndOthersStandForNow)
{
    constexpr int64_t ms = 1000000;
    const int64_t fortyDays = int64_t(40) * 86400 * 1000;
    const int64_t wrap = int64_t(1) << 32;
    struct Case {
        const char* name;
        int64_t nowMs;
        int64_t stampMs;
        std::optional<int64_t> expectMs; // nothing: now
    };
    const Case cases[] = {
        {"just now", fortyDays, fortyDays, fortyDays},
        {"a busy server's 2 s", fortyDays, fortyDays - 2000, fortyDays - 2000},
        {"across the wrap", wrap + 100, wrap - 400, wrap - 400},
        {"older than the limit", fortyDays, fortyDays - ServerTime::maxAgeMs - 1, std::nullopt},
        {"from the future", fortyDays, fortyDays + 5, std::nullopt},
        {"another machine's clock", fortyDays, 123456, std::nullopt},
    };
    for (const Case& c : cases) {
        const int64_t now = c.nowMs * ms + 400000; // within the millisecond
        const int64_t expect = c.expectMs ? *c.expectMs * ms : now;
        EXPECT_EQ(ServerTime::toHost(uint32_t(c.stampMs), now), expect) << c.name;
    }
}

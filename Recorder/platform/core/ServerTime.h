#pragma once

#include <cstdint>

namespace corvessa {

// When a display server did something, on the host clock. A server on this
// machine stamps its events in milliseconds of the same monotonic clock
// (CLOCK_MONOTONIC, wrapping every 49.7 days); a stamp that does not lie
// within `maxAgeMs` before now is from a server on another machine's clock,
// or too old to tell apart from one, and stands for now.
class ServerTime {
public:
    // Longer than any wait of the capture for a busy server; far shorter than
    // the chance that another machine's clock falls this close to ours.
    static constexpr int64_t maxAgeMs = 30000;
    // The host-clock nanoseconds of `serverMs`, read at `nowNs`.
    static int64_t toHost(uint32_t serverMs, int64_t nowNs);
};

} // namespace corvessa

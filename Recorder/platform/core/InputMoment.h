#pragma once

#include "platform/core/MediaTime.h"

#include <cstdint>
#include <optional>

namespace corvessa {

// When the key press or the click the program is acting on happened, on the
// host clock. A busy program takes an input seconds after it was made, and
// what the user asked for (a stop, a pause) belongs to the moment of the input,
// not to the moment the program got to it. Whoever hands an input on to its
// action sets the moment for the action's length (Scope); what the action
// asks for reads it. Main thread only.
class InputMoment {
public:
    // The moment of the input being acted on; nothing outside any Scope.
    static std::optional<MediaTime> current();
    // The host time of a display server's event time stamp (milliseconds).
    static MediaTime fromServerTime(uint32_t serverMs);

    class Scope {
    public:
        explicit Scope(std::optional<MediaTime> at);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::optional<MediaTime> m_outer;
    };
};

} // namespace corvessa

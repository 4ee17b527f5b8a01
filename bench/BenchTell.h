#pragma once

// How a scene's beep and flash tell their second: the pitch of the beep at
// second k, and the column of the flash that shows with it, tell k modulo
// tellSeconds, so a beep a second or more away from its flash is read as that,
// not as the next one.

#include <cmath>

namespace benchrig {

constexpr int tellSeconds = 8;
inline double toldPitch(int k)
{
    return 500.0 + 125.0 * (k % tellSeconds);
}
inline int pitchTells(double hz)
{
    const long k = std::lround((hz - 500.0) / 125.0);
    return k < 0 || k >= tellSeconds ? -1 : int(k);
}

} // namespace benchrig

#pragma once

#include <QString>

namespace corvessa {

// Texts that must read left to right whatever the direction of the text
// around them: a number with its unit ("+6.0 dB", "00:12:05"), which the
// bidirectional rules would otherwise turn round in a right-to-left line
// ("dB 6.0+"). Stateless.
class BidiText {
public:
    BidiText() = delete;

    // `text` isolated as a left-to-right run (between the Unicode marks
    // LEFT-TO-RIGHT ISOLATE and POP DIRECTIONAL ISOLATE, which take no room).
    static QString leftToRight(const QString& text);
};

} // namespace corvessa

#include "prefs/BidiText.h"

namespace corvessa {

QString BidiText::leftToRight(const QString& text)
{
    constexpr char16_t isolate = 0x2066; // LEFT-TO-RIGHT ISOLATE
    constexpr char16_t pop = 0x2069;     // POP DIRECTIONAL ISOLATE
    return QChar(isolate) + text + QChar(pop);
}

} // namespace corvessa

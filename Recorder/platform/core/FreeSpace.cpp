/*
 * Reports a folder's free bytes through statvfs, or nothing when that call fails.
 */
#include "platform/core/FreeSpace.h"

#include <QFile>

#include <sys/statvfs.h>

namespace corvessa {

std::optional<uint64_t> FreeSpace::available(const QString& folder)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return std::nullopt;
    // Both are widened first, so the product is taken in 64 bits.
    return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

} // namespace corvessa

#include "platform/core/ProcessMemory.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvessa {

namespace {

// Below it, the sound's buffers and the small objects stay in the arenas,
// where allocating them costs no system call.
constexpr int kMapApartBytes = 1 << 20;

} // namespace

void ProcessMemory::mapLargeBlocksApart()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    // Setting the threshold also ends glibc's raising of it.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kMapApartBytes); });
#endif
}

void ProcessMemory::giveBackFree()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace corvessa

// Preloaded (LD_PRELOAD) into a program a test starts: the program is killed
// (SIGKILL) at its Nth write into a movie, a file whose name ends in ".mov",
// N given by CORVESSA_TEST_KILL_AT_MOVIE_WRITE, as a crash at exactly that
// point would end it. A write is a range written in place (pwrite) or the
// file's length changed (ftruncate); the process is killed before it makes it.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::atomic<int> g_writes{0};

bool intoMovie(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 4 && std::memcmp(path + n - 4, ".mov", 4) == 0;
}

void beforeWrite(int fd)
{
    static const int killAt = [] {
        const char* at = std::getenv("CORVESSA_TEST_KILL_AT_MOVIE_WRITE");
        return at ? std::atoi(at) : 0;
    }();
    if (killAt > 0 && intoMovie(fd) && ++g_writes == killAt)
        ::raise(SIGKILL);
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    beforeWrite(fd);
    return real(fd, bytes, n, at);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t at)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    beforeWrite(fd);
    return real(fd, bytes, n, at);
}

extern "C" int ftruncate(int fd, off_t length) noexcept
{
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    beforeWrite(fd);
    return real(fd, length);
}

extern "C" int ftruncate64(int fd, off_t length) noexcept
{
    static const auto real = next<int (*)(int, off_t)>("ftruncate64");
    beforeWrite(fd);
    return real(fd, length);
}

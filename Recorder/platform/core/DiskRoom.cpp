#include "platform/core/DiskRoom.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvessa {

void DiskRoom::keep(int fd, int64_t bytes)
{
    m_fd = fd;
    if (fd < 0)
        return;
    struct stat st{};
    m_regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    m_bytes = std::max<int64_t>(0, bytes);
    m_kind = m_bytes > 0 ? Kind::allocated : Kind::none;
}

int DiskRoom::write(int64_t at, const void* data, int64_t n)
{
    renew(at + n);
    const auto* bytes = static_cast<const char*>(data);
    int error = 0;
    const int64_t heldFrom = std::max(at, m_wholeEnd);
    const int64_t heldTo = std::min(at + n, m_wholeEnd + headerBytes);
    if (m_kind == Kind::written && m_wholeEnd >= 0 && heldFrom < heldTo) {
        // Until the boxes after the last whole one are whole, the room's
        // header stays where their first bytes go.
        std::memcpy(m_held + (heldFrom - m_wholeEnd), bytes + (heldFrom - at), size_t(heldTo - heldFrom));
        m_heldBytes = std::max(m_heldBytes, heldTo - m_wholeEnd);
        if (heldFrom > at)
            put(at, bytes, heldFrom - at, error);
        if (error == 0 && heldTo < at + n)
            put(heldTo, bytes + (heldTo - at), at + n - heldTo, error);
    } else {
        put(at, bytes, n, error);
    }
    if (error == 0)
        m_dataEnd = std::max(m_dataEnd, at + n);
    return -error;
}

int DiskRoom::wholeUpTo(int64_t end)
{
    const bool first = m_wholeEnd < 0;
    if (m_kind == Kind::written && !first && end > m_wholeEnd) {
        // The room's header after the new boxes first, then their own first
        // bytes over the old one: a kill between the two leaves them under it.
        const int64_t was = m_wholeEnd;
        m_wholeEnd = end;
        if (const int r = cover(); r < 0)
            return r;
        int error = 0;
        put(was, m_held, std::min(m_heldBytes, end - was), error);
        m_heldBytes = 0;
        if (error != 0)
            return -error;
    }
    m_wholeEnd = end;
    // A written room begins after the movie's header.
    if (first)
        renew(end);
    return 0;
}

void DiskRoom::cutBack()
{
    if (m_fd < 0 || m_wholeEnd <= 0)
        return;
    m_heldBytes = 0;
    m_dataEnd = m_wholeEnd;
    if (m_kind == Kind::written) {
        // What the failed write left past the last whole box stays, under the
        // room's header, which covers it all again: no block is let go.
        struct stat st{};
        if (::fstat(m_fd, &st) == 0)
            m_roomEnd = std::max<int64_t>(m_roomEnd, st.st_size);
        (void)cover();
        return;
    }
    (void)::ftruncate(m_fd, m_wholeEnd);
    // The cut freed the room kept too: taken again at once for the finish,
    // before another program takes it.
    if (m_kind == Kind::allocated && !m_noAllocation
        && ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, m_wholeEnd, std::max<int64_t>(1, m_bytes)) == 0)
        m_roomEnd = m_wholeEnd + m_bytes;
}

void DiskRoom::giveBack()
{
    if (m_fd < 0)
        return;
    if (m_kind == Kind::written) {
        // The room's header still at the last whole box: the movie's end did
        // not go into it, and it is cut off.
        char head[headerBytes];
        if (m_wholeEnd > 0 && ::pread(m_fd, head, sizeof head, m_wholeEnd) == ssize_t(sizeof head)
            && std::memcmp(head + 4, "free", 4) == 0)
            (void)::ftruncate(m_fd, m_wholeEnd);
    } else if (m_allocatedOnce) {
        (void)giveBackPastEnd(m_fd);
    }
    m_fd = -1;
}

int64_t DiskRoom::giveBackPastEnd(int fd)
{
    struct stat before{};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode))
        return 0;
    // Only where more is allocated than its length takes, with a block of
    // rounding (and a file system's own index blocks, which it keeps).
    const int64_t allocated = int64_t(before.st_blocks) * 512;
    if (allocated <= int64_t(before.st_size) + std::max<int64_t>(before.st_blksize, 4096))
        return 0;
    // Truncating to its own length frees the blocks past a file's end. It
    // stamps the file as modified: its times are put back, as nothing in it
    // changed.
    struct stat after{};
    if (::ftruncate(fd, before.st_size) != 0)
        return 0;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    (void)::futimens(fd, times);
    if (::fstat(fd, &after) != 0)
        return 0;
    return std::max<int64_t>(0, allocated - int64_t(after.st_blocks) * 512);
}

void DiskRoom::renew(int64_t end)
{
    if (m_fd < 0 || m_bytes <= 0 || m_diskFull || m_kind == Kind::none || m_roomEnd - end >= m_bytes)
        return;
    const int64_t to = end + m_bytes;
    if (m_kind == Kind::allocated) {
        const int64_t from = std::min(m_dataEnd, end);
        const int64_t limit = m_noSpaceAfter.load();
        int error = 0;
        if (m_noAllocation)
            error = EOPNOTSUPP;
        else if (limit >= 0 && to > limit)
            error = ENOSPC;
        else if (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0)
            error = errno;
        if (error == 0) {
            m_roomEnd = to;
            m_allocatedOnce = true;
            return;
        }
        if (error == ENOSPC || error == EDQUOT) {
            refused(end);
            return;
        }
        if (error == EINTR)
            return;
        // The file system cannot allocate past the end: the room is written
        // instead, from the start. A device has no room to keep.
        if (error != EOPNOTSUPP || m_allocatedOnce || !m_regular) {
            m_kind = Kind::none;
            return;
        }
        // Not half-way through a box: the room's header would go over it.
        if (m_wholeEnd >= 0 && m_dataEnd > m_wholeEnd)
            return;
        struct stat st{};
        if (::fstat(m_fd, &st) != 0) {
            m_kind = Kind::none;
            return;
        }
        m_kind = Kind::written;
        m_roomEnd = st.st_size;
    }
    if (m_wholeEnd >= 0)
        extendTo(to);
}

void DiskRoom::extendTo(int64_t to)
{
    // Each piece of it goes into the file as a free box of its own, in one
    // write: the file ends on a whole box whenever a write is cut short.
    constexpr int64_t kPiece = 64 * 1024;
    if (m_piece.empty())
        m_piece.resize(size_t(kPiece), '\0');
    int error = 0;
    while (m_roomEnd < to && error == 0) {
        const int64_t at = m_roomEnd;
        const int64_t n = std::clamp<int64_t>(to - at, headerBytes, kPiece);
        freeHeader(m_piece.data(), n);
        const int64_t done = put(at, m_piece.data(), n, error);
        if (done < n && done >= headerBytes) {
            // What the disk took of it, as a box of that size.
            char header[headerBytes];
            freeHeader(header, done);
            int ignored = 0;
            put(at, header, headerBytes, ignored);
        } else if (done < n && ::ftruncate(m_fd, at) == 0) {
            m_roomEnd = at;
        }
    }
    if (error == ENOSPC || error == EDQUOT)
        refused(to - m_bytes);
    else if (error != 0)
        m_bytes = 0; // no more to be had: what there is stays room
    (void)cover();
}

void DiskRoom::refused(int64_t end)
{
    // The disk may be full for a moment only: another program's allocation
    // of all that is free fails and gives it back. The room is tried again at
    // every write, and given up on once half of it is taken: the other half
    // holds what is on its way to the file and the finish.
    ++m_refusals;
    if (m_roomEnd - end < m_bytes / 2)
        m_diskFull = true;
}

void DiskRoom::freeHeader(char* out, int64_t size)
{
    const auto s = uint32_t(size);
    const char header[headerBytes] = {char(s >> 24), char(s >> 16), char(s >> 8), char(s), 'f', 'r', 'e', 'e'};
    std::memcpy(out, header, headerBytes);
}

int DiskRoom::cover()
{
    const int64_t size = m_roomEnd - m_wholeEnd;
    if (m_wholeEnd < 0 || size <= 0)
        return 0;
    if (size < headerBytes) {
        // Too little for a box: between boxes, given back; within one (a full
        // disk) it is that box's.
        if (m_dataEnd <= m_wholeEnd && ::ftruncate(m_fd, m_wholeEnd) == 0)
            m_roomEnd = m_wholeEnd;
        return 0;
    }
    // A box of more than 4 GB would need a wider header than the bytes held
    // back; the room and a fragment are far smaller.
    if (size > int64_t(UINT32_MAX))
        return 0;
    char header[headerBytes];
    freeHeader(header, size);
    int error = 0;
    put(m_wholeEnd, header, headerBytes, error);
    return -error;
}

int64_t DiskRoom::put(int64_t at, const char* data, int64_t n, int& error)
{
    error = 0;
    int64_t allowed = n;
    const int64_t limit = m_noSpaceAfter.load();
    if (limit >= 0)
        allowed = std::clamp<int64_t>(std::max(limit, m_roomEnd) - at, 0, n);
    if (m_dropRewrites && at < m_writtenEnd)
        return n; // dropped, said written
    m_writtenEnd = std::max(m_writtenEnd, at + allowed);
    int64_t done = 0;
    while (done < allowed) {
        // What is not a regular file (a device, a pipe) is written in order.
        const ssize_t w = m_regular ? ::pwrite(m_fd, data + done, size_t(allowed - done), off_t(at + done))
                                    : ::write(m_fd, data + done, size_t(allowed - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            error = w < 0 ? errno : EIO;
            break;
        }
        done += w;
    }
    if (error == 0 && done < n)
        error = ENOSPC;
    m_roomEnd = std::max(m_roomEnd, at + done);
    return done;
}

} // namespace corvessa

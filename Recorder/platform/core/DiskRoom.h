#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace corvessa {

// Room on the disk kept ahead of a movie file while it is written, so that
// when the disk fills, what is still on its way and the finish have their
// place: the file's writes go through it, and it renews the room before each.
//
// Where the file system can, the room is allocated past the file's end, its
// length unchanged (fallocate, KEEP_SIZE). Where it cannot (ext2, some network
// and FUSE file systems), the room is written: zeros past the last whole box,
// in "free" boxes that players pass over. The first bytes of each
// new box are then held back until the boxes written after them are whole and
// the room's header stands after them, so that the file reads as whole boxes
// and then the room at every moment, and a kill leaves nothing a reader
// stumbles over. A finish puts the movie's end into that room
// (FragmentedMovieFinisher) and gives back the rest.
//
// Owned by the movie writer's thread, but for the test seams, which any thread
// may set.
class DiskRoom {
public:
    enum class Kind {
        none,      // not asked for, or neither way works
        allocated, // past the file's end, its length unchanged
        written,   // zeros in the file past its last whole box
    };

    // The box header over the written room: its size and type "free".
    static constexpr int64_t headerBytes = 8;

    // Keeps `bytes` ahead of the file open as `fd` (read and write) from its
    // next write on; nothing for 0 or for what is not a regular file.
    void keep(int fd, int64_t bytes);

    // Writes `n` bytes at `at`, the room renewed first: 0, or -errno (ENOSPC
    // where the disk refused them) with some of them perhaps written.
    int write(int64_t at, const void* data, int64_t n);
    // The file holds whole boxes up to `end` (the first call: once the movie's
    // header is in it, as a file must begin as a movie): a written room now
    // starts there. 0 or -errno.
    int wholeUpTo(int64_t end);
    // After a write that failed half-way: what lies past the last whole box
    // is room again, for the finish.
    void cutBack();
    // Lets the disk have back what is kept past the movie: past the file's end,
    // or the written room, unless the movie's end went into it already.
    void giveBack();

    // Gives back the blocks allocated past the end of the file open as `fd`
    // (for writing), as a writer that was killed leaves them; its length and
    // bytes stay. How many bytes the disk had back.
    static int64_t giveBackPastEnd(int fd);

    // The room could not be renewed, though it was tried again at every write
    // until half of it was taken: the disk is full. Writes go on into what is
    // left of it.
    bool diskFull() const { return m_diskFull; }
    // Writes at which the room could not be renewed, the disk full for the
    // moment.
    int refusals() const { return m_refusals; }
    Kind kind() const { return m_kind; }
    // The file's length as its writer made it, the written room left out.
    int64_t length() const { return m_dataEnd; }

    // For tests: the file system refuses every byte past `bytes` (ENOSPC), but
    // in room it gave the file before.
    void simulateFullDiskAfter(int64_t bytes) { m_noSpaceAfter = bytes; }
    // For tests: the file system cannot allocate past a file's end
    // (EOPNOTSUPP), as ext2 cannot.
    void simulateNoAllocation() { m_noAllocation = true; }
    // For tests: the file system keeps the first of two writes to the same
    // bytes and drops the later one, saying it wrote it, as a FUSE driver did.
    void simulateDroppedRewrites() { m_dropRewrites = true; }

private:
    // Renews the room for a write that ends at `end`.
    void renew(int64_t end);
    // Writes zeros up to `to` and covers the room from the last whole box.
    void extendTo(int64_t to);
    // The disk refused the room for a write that ends at `end`.
    void refused(int64_t end);
    // A free box's header for a box of `size` bytes (at most 4 GB).
    static void freeHeader(char* out, int64_t size);
    // The room's header at the last whole box, over all of it.
    int cover();
    // Writes through the test seam; how many bytes were written, with the
    // error (0, or errno) that stopped it in `error`.
    int64_t put(int64_t at, const char* data, int64_t n, int& error);

    int m_fd = -1;
    bool m_regular = false;
    int64_t m_bytes = 0;
    Kind m_kind = Kind::none;
    bool m_allocatedOnce = false;
    bool m_diskFull = false;
    int m_refusals = 0;
    int64_t m_roomEnd = 0; // the file's blocks reach up to here
    int64_t m_dataEnd = 0;
    int64_t m_wholeEnd = -1; // -1: the header is not whole yet
    // The first bytes of the box after the last whole one, held back.
    char m_held[headerBytes] = {};
    int64_t m_heldBytes = 0;
    std::vector<char> m_piece; // a piece of the written room, as it goes into the file
    // Test seams: the file system refuses bytes past this offset (ENOSPC),
    // -1 = never; it cannot allocate past the end.
    std::atomic<int64_t> m_noSpaceAfter{-1};
    std::atomic<bool> m_noAllocation{false};
    std::atomic<bool> m_dropRewrites{false};
    int64_t m_writtenEnd = 0; // how far the file was ever written, for that seam
};

} // namespace corvessa

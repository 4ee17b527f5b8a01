#pragma once

namespace corvessa {

// What the C library's allocator keeps for this process between recordings.
// A recording allocates its pictures (megabytes each) and the encoder's
// buffers on threads that come and go with it, each thread in an arena of its
// own. glibc maps such a block apart only until the first one is freed, then
// raises its threshold and carves the next ones from the arenas, where what
// they leave stays with the process: the engine alone held 69 MB after one
// take and 467 MB after twelve, of which malloc had 23 MB in use. Callable
// from any thread; where the allocator is not glibc's, both do nothing.
class ProcessMemory {
public:
    // From now on, a block of a megabyte or more is mapped apart and given
    // back as it is freed. Once per process; later calls do nothing.
    static void mapLargeBlocksApart();
    // Gives back to the system what the allocator holds free, in every arena:
    // called once a recording's threads are gone.
    static void giveBackFree();
};

} // namespace corvessa

#include "web/base/allocator_settings.h"

#include <mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace web {

namespace {

/// Blocks of this size and more are mapped on their own. A fixed value also keeps glibc from raising
/// the threshold to the size of the largest block freed so far, which would leave freed upload buffers
/// of up to 32 MiB in every thread's arena.
constexpr int mmap_threshold = 1 << 20;
/// Free memory at the top of an arena beyond this goes back to the system. Above what one request
/// takes below the mmap threshold (its scan buffer, its copy piece, content of up to 1 MiB while it
/// grows), so that a steady stream of requests keeps its memory mapped; no more, since every arena
/// (up to two per core) may keep that much.
constexpr int trim_threshold = 2 << 20;

} // namespace

void tune_allocator_for_serving() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, mmap_threshold);
        ::mallopt(M_TRIM_THRESHOLD, trim_threshold);
        const unsigned cores = std::thread::hardware_concurrency();
        ::mallopt(M_ARENA_MAX, static_cast<int>(cores > 0 ? 2 * cores : 8));
    });
#endif
}

} // namespace web

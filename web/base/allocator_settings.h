#pragma once
// The settings of the C library's allocator under which the server runs.

namespace web {

/// Sets the allocator up for serving, once per process (later calls do nothing), before the connection
/// threads start:
/// - blocks of 1 MiB and more (an upload's content held in memory grows to 32 MiB) are mapped on their
///   own and go back to the system when freed, whatever sizes were freed before;
/// - smaller blocks stay with the allocator when freed, up to a bound, so that the next request reuses
///   memory that is already mapped instead of faulting it in and zeroing it again;
/// - the connection threads share a bounded number of arenas, so that the memory kept is bounded by the
///   arenas and not by the number of connections.
/// Nothing, where the allocator is not glibc's (and under sanitizers, whose allocators ignore it).
void tune_allocator_for_serving();

} // namespace web

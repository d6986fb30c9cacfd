// Threads with a large stack.
//
// Converting and destroying layer trees recurses once per nesting level,
// and the reader admits documents nested thousands of levels deep. Default
// thread stacks (8 MiB on Linux, 512 KiB for secondary threads on macOS)
// are too small for that, so all conversion work runs on threads made here.
#pragma once

#include <cstddef>
#include <functional>

namespace driver {

/// Stack size asked for first; only the pages actually touched are used.
inline constexpr size_t kLargeStack = size_t{512} << 20;

/// Starts n threads (at least one) that each run body, and waits for all of
/// them. When the system refuses a large stack a smaller one is tried; when
/// no thread can be started at all, body runs once on the calling thread,
/// switched (on Linux) to a stack of the same known size mapped for it
/// unless the thread's own stack limit is already that large. body must
/// not throw: a thread's result, such as a fatal condition, goes through
/// what body shares with the caller.
void RunThreads(size_t n, const std::function<void()>& body);

}  // namespace driver

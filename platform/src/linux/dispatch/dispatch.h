// The dispatch library as this host uses it: the main queue, the global
// concurrent queue and once-only creation.
//
// Main queue: items run on the main thread, one at a time, in posting order,
// and never inside the call that posts them. They run only in a run-loop slice
// (runMainRunLoopSlice), which the engine's event pump calls between frames.
// A slice runs the items that were queued when it began; items they post wait
// for the next slice, so a reposting item cannot starve the frame loop.
//
// Global concurrent queue: a fixed pool of worker threads, created on first
// use and never stopped. Items run several at a time, in no fixed order.
//
// Once-only creation: the first caller runs the block; a caller that arrives
// meanwhile waits until it has finished.
#pragma once

#include <functional>
#include <mutex>

using dispatch_block_t = std::function<void()>;

class DispatchQueue;
using dispatch_queue_t = DispatchQueue *;

inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;

// The queue whose items run on the main thread, between frames.
dispatch_queue_t dispatch_get_main_queue();

// The global concurrent queue; every priority names the same pool here.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);

// Queues the block (copied) and returns at once. The block holds what it
// captured until it has run. A null queue or an empty block is ignored.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);

struct dispatch_once_t {
  std::once_flag flag;
};

// Runs the block once for the flag, whatever thread calls first.
void dispatch_once(dispatch_once_t *predicate, const dispatch_block_t &block);

namespace platform {

// True on the process's main thread (the thread that started the program).
bool isMainThread();

// One turn of the main run loop: runs the main queue's items that were
// queued when it began, in order. Main thread only; a call from any other
// thread does nothing. Returns the number of items run.
int runMainRunLoopSlice();

} // namespace platform

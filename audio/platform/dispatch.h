// A serial dispatch queue in the place of libdispatch's: one worker thread
// runs the queued work items one at a time, in order.
//
// Threading: `dispatch_async` and `dispatch_sync` may be called from any
// thread except that `dispatch_sync` must not target the queue it runs on.
// A queue is never destroyed (like the process tap's queue, which lives as
// long as the process); its worker thread ends with the process.
#pragma once

#include <functional>

namespace vorn::platform {

class DispatchQueue;
using dispatch_queue_t = DispatchQueue*;
using dispatch_queue_attr_t = const void*;  // only the null (serial) attribute exists

// A new serial queue. `label` names it on the platform's debugging tools;
// this layer has none, so it is not kept (may be null).
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);

// Queues `work` and returns at once.
void dispatch_async(dispatch_queue_t queue, std::function<void()> work);

// Queues `work` and returns after it ran; everything queued before it has
// run too.
void dispatch_sync(dispatch_queue_t queue, const std::function<void()>& work);

}  // namespace vorn::platform

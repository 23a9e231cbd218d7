// An ordered parallel map on the shared oneTBB pool that stops at the first
// error: the stage behind each recognition batch.
//
// Threading: call from the request thread, which blocks (and helps) until
// every started item has finished. `fn` runs concurrently on pool threads
// and must only read shared state. The only shared mutable state is the
// stage's error slot and its stop flag, both private to one call.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include "common/result.h"
#include "ocr/engine/exception_text.h"

namespace vorn::ocr {

// Calls fn(i) for i in [0, n) and returns the results in item order, or the
// first error recorded. An exception thrown by fn (std::bad_alloc above all)
// is an error of its item, with current_exception_text: nothing is thrown
// across the pool. A failing item records its error only when no other
// error is recorded or being recorded; later or concurrent errors are
// dropped. Once an error is recorded no further item starts; items already
// running finish and their results are thrown away.
// fn: std::size_t -> Result<R>.
template <class R, class Fn>
Result<std::vector<R>> try_parallel_map(std::size_t n, Fn&& fn) {
  std::vector<std::optional<R>> slots(n);
  std::atomic<bool> stop{false};  // set by the item that claims the error slot
  std::string error;              // written only by that item
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          if (stop.load(std::memory_order_acquire)) return;
          Result<R> r = err("");
          try {
            r = fn(i);
            if (r.ok()) {
              slots[i].emplace(std::move(r).value());
              continue;
            }
          } catch (...) {
            r = err(current_exception_text());
          }
          bool expected = false;
          if (stop.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            error = r.error();
            context.cancel_group_execution();  // no further chunk is scheduled
          }
          return;
        }
      },
      tbb::simple_partitioner(), context);
  // parallel_for has joined every item: the slot and the results are settled.
  if (stop.load(std::memory_order_acquire)) return err(std::move(error));
  std::vector<R> results;
  results.reserve(n);
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace vorn::ocr

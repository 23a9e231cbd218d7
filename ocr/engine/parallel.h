// An ordered parallel map on the shared oneTBB pool that stops at the first
// error: the map the recognition stage of a request runs on.
//
// Threading: call from the request thread, which blocks (and helps) until
// every started item has finished. `fn` runs concurrently on pool threads
// and must only read shared state. The only shared mutable state is the
// stage's error slots and its cutoff, and the weight in flight of a bounded
// stage, all private to one call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "common/result.h"
#include "ocr/engine/exception_text.h"

namespace vorn::ocr {

namespace detail {
// fn(i), with anything it throws turned into the item's error.
template <class R, class Fn>
Result<R> call_item(Fn& fn, std::size_t i) {
  try {
    return fn(i);
  } catch (...) {
    return err(current_exception_text());
  }
}

// The items of a bounded stage that have not started, in start order. A
// pool thread takes the first one that fits beside the items in flight (an
// item heavier than the capacity fits only when nothing is in flight) and
// waits while none fits; items of failed groups are dropped unstarted.
class FittingQueue {
 public:
  FittingQueue(std::span<const std::size_t> start_order, std::span<const std::size_t> weight,
               std::size_t capacity)
      : order_(start_order), weight_(weight), capacity_(capacity), started_(start_order.size(), false) {}

  // The next item to run, or nothing when none is left. `failed(i)` tells
  // whether item i's group has recorded an error.
  template <class Failed>
  std::optional<std::size_t> take(Failed&& failed) {
    std::unique_lock lock(mutex_);
    for (;;) {
      for (std::size_t p = head_; p < order_.size(); ++p) {
        if (started_[p]) continue;
        const std::size_t i = order_[p];
        const bool drop = failed(i);
        if (!drop && held_ != 0 && held_ + weight_[i] > capacity_) continue;
        started_[p] = true;
        while (head_ < order_.size() && started_[head_]) ++head_;
        if (drop) continue;
        held_ += weight_[i];
        return i;
      }
      if (head_ == order_.size()) return std::nullopt;
      changed_.wait(lock);  // something in flight finishes
    }
  }

  // Item i has finished; its weight is free again.
  void finish(std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      held_ -= weight_[i];
    }
    changed_.notify_all();
  }

 private:
  const std::span<const std::size_t> order_;
  const std::span<const std::size_t> weight_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> started_;  // by position in order_, guarded by mutex_; dropped ones too
  std::size_t head_ = 0;       // every position before it has started; guarded by mutex_
  std::size_t held_ = 0;       // weight in flight, guarded by mutex_
};

}  // namespace detail

// What the items of a stage may hold at once: item i weighs weight[i], and
// the items in flight together at most `capacity` (a heavier item runs
// alone). A capacity of 0 sets no bound.
struct InFlightBound {
  std::span<const std::size_t> weight;
  std::size_t capacity = 0;
};

// Calls fn(i) for each of the n = group_of.size() items and returns the
// results in item order, or the first error recorded. The items are several
// stages that would run one after another, group 0 first, run as one stage:
// they start in `start_order` (a permutation of [0, n)), so long items can
// go first and no core idles at a stage's tail.
//
// Errors: each group has one error slot. A failing item of group g records
// its error when no other item of g has recorded one; later or concurrent
// errors of g are dropped. Once an item of group g has failed, no item of
// group g or of a later group starts; items already running finish and
// their results are thrown away; earlier groups go on. The error returned
// is the lowest failing group's, the one the groups run one after another
// would have returned. An exception thrown by fn (std::bad_alloc above all)
// is an error of its item, with current_exception_text: nothing is thrown
// across the pool.
//
// With a bound, a pool thread starts the first item in start order that
// fits beside the items in flight, and waits while none does.
// group_of[i] < groups for every item i; fn: std::size_t -> Result<R>.
template <class R, class Fn>
Result<std::vector<R>> try_parallel_map_grouped(std::span<const std::size_t> group_of,
                                                std::span<const std::size_t> start_order, std::size_t groups,
                                                Fn&& fn, InFlightBound bound = {}) {
  const std::size_t n = group_of.size();
  std::vector<std::optional<R>> slots(n);
  std::vector<std::atomic<bool>> claimed(groups);  // one error slot per group
  std::vector<std::string> errors(groups);         // written only by the slot's claimant
  std::atomic<std::size_t> cutoff{groups};         // the lowest group with a failed item
  std::atomic<std::size_t> next{0};                // the next position in start_order
  const bool bounded = bound.capacity != 0;
  std::optional<detail::FittingQueue> queue;
  if (bounded) queue.emplace(start_order, bound.weight, bound.capacity);
  auto group_failed = [&](std::size_t i) { return group_of[i] >= cutoff.load(std::memory_order_acquire); };
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        // Each ticket runs at most one item, whichever thread runs it: the
        // next in start order, or with a bound the first that fits.
        for (std::size_t ticket = range.begin(); ticket != range.end(); ++ticket) {
          std::size_t i = 0;
          if (bounded) {
            const std::optional<std::size_t> taken = queue->take(group_failed);
            if (!taken) return;
            i = *taken;
          } else {
            i = start_order[next.fetch_add(1, std::memory_order_relaxed)];
            if (group_failed(i)) continue;
          }
          const std::size_t g = group_of[i];
          Result<R> r = detail::call_item<R>(fn, i);
          if (r.ok()) {
            slots[i].emplace(std::move(r).value());
          } else {
            bool expected = false;
            if (claimed[g].compare_exchange_strong(expected, true, std::memory_order_acq_rel)) errors[g] = r.error();
            // Every failing item lowers the cutoff before its thread takes
            // another ticket, so no thread starts an item of a failed group.
            std::size_t seen = cutoff.load(std::memory_order_acquire);
            while (g < seen && !cutoff.compare_exchange_weak(seen, g, std::memory_order_acq_rel)) {
            }
          }
          if (bounded) queue->finish(i);
        }
      },
      tbb::simple_partitioner());
  // parallel_for has joined every item: the slots and the results are settled.
  const std::size_t failed = cutoff.load(std::memory_order_acquire);
  if (failed < groups) return err(std::move(errors[failed]));
  std::vector<R> results;
  results.reserve(n);
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace vorn::ocr

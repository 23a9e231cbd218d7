#include "ocr/engine/parallel.h"

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

namespace vorn::ocr {
namespace {

// Items 0..n-1 in one group, started in item order.
struct OneGroup {
  explicit OneGroup(std::size_t n) : group_of(n, 0), start_order(n) {
    for (std::size_t i = 0; i < n; ++i) start_order[i] = i;
  }
  std::vector<std::size_t> group_of, start_order;
};

TEST(TryParallelMapGroupedTest, ResultsOfOneGroupComeBackInItemOrder) {
  const OneGroup one(1000);
  auto out = try_parallel_map_grouped<std::size_t>(one.group_of, one.start_order, 1,
                                                   [](std::size_t i) -> Result<std::size_t> { return i * i; });
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 1000u);
  for (std::size_t i = 0; i < out->size(); ++i) EXPECT_EQ((*out)[i], i * i);
}

TEST(TryParallelMapGroupedTest, EmptyStageGivesNoResults) {
  // A request without lines has no batches: no items and no groups.
  auto out = try_parallel_map_grouped<int>({}, {}, 0, [](std::size_t) -> Result<int> { return err("never"); });
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->empty());
}

TEST(TryParallelMapGroupedTest, NoItemOfAGroupStartsAfterItsFirstError) {
  // One thread makes the order of the items deterministic.
  tbb::task_arena one_thread(1);
  const OneGroup one(50);
  std::atomic<int> started{0};
  Result<std::vector<int>> out = err("unset");
  one_thread.execute([&] {
    out = try_parallel_map_grouped<int>(one.group_of, one.start_order, 1, [&](std::size_t i) -> Result<int> {
      ++started;
      if (i >= 3) return err("item " + std::to_string(i));
      return static_cast<int>(i);
    });
  });
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "item 3");
  EXPECT_EQ(started.load(), 4);
}

TEST(TryParallelMapGroupedTest, OneOfConcurrentErrorsIsReturnedAndTheRestDropped) {
  const OneGroup one(200);
  std::atomic<int> started{0};
  auto out = try_parallel_map_grouped<int>(one.group_of, one.start_order, 1, [&](std::size_t i) -> Result<int> {
    ++started;
    return err("item " + std::to_string(i));
  });
  ASSERT_FALSE(out.ok());
  const std::string& e = out.error();
  ASSERT_EQ(e.rfind("item ", 0), 0u);
  const int failed = std::stoi(e.substr(5));
  EXPECT_GE(failed, 0);
  EXPECT_LT(failed, 200);
  // At most one item per pool thread can have started before the stop.
  EXPECT_LE(started.load(), tbb::this_task_arena::max_concurrency());
}

// An exception in a worker must not cross the pool: it would end the
// service. It becomes the stage's error like any failing item.
TEST(TryParallelMapGroupedTest, ExceptionInAWorkerBecomesTheStageError) {
  struct Case {
    const char* name;
    void (*raise)();
    std::string text;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "内存不足（std::bad_alloc）"},
      {"library fault", [] { throw std::runtime_error("bad \xff state"); }, "内部错误：bad \uFFFD state"},
      {"anything", [] { throw 42; }, "内部错误：未知异常"},
  };
  const OneGroup one(500);
  std::vector<std::size_t> group_of(500), start_order(500);
  for (std::size_t i = 0; i < 500; ++i) group_of[i] = i / 100, start_order[i] = 499 - i;
  for (const auto& c : cases) {
    auto out = try_parallel_map_grouped<int>(one.group_of, one.start_order, 1, [&](std::size_t i) -> Result<int> {
      if (i % 7 == 3) c.raise();
      return static_cast<int>(i);
    });
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error(), c.text) << c.name;

    auto grouped = try_parallel_map_grouped<int>(group_of, start_order, 5, [&](std::size_t i) -> Result<int> {
      if (i % 7 == 3) c.raise();
      return static_cast<int>(i);
    });
    ASSERT_FALSE(grouped.ok()) << c.name;
    EXPECT_EQ(grouped.error(), c.text) << c.name;
  }
}

TEST(TryParallelMapGroupedTest, ResultsComeInItemOrderWhateverTheStartOrder) {
  const std::vector<std::size_t> group_of = {0, 0, 1, 1, 1, 2};
  const std::vector<std::size_t> start_order = {5, 2, 3, 4, 0, 1};
  auto out = try_parallel_map_grouped<std::size_t>(group_of, start_order, 3,
                                                   [](std::size_t i) -> Result<std::size_t> { return i * 10; });
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, (std::vector<std::size_t>{0, 10, 20, 30, 40, 50}));
}

TEST(TryParallelMapGroupedTest, LowestFailingGroupsErrorWinsAndLaterGroupsStopStarting) {
  tbb::task_arena one(1);
  const std::vector<std::size_t> group_of = {0, 0, 1, 1, 2, 2};
  const std::vector<std::size_t> start_order = {5, 4, 3, 2, 1, 0};  // the last group first
  std::vector<std::size_t> started;
  Result<std::vector<int>> out = err("unset");
  one.execute([&] {
    out = try_parallel_map_grouped<int>(group_of, start_order, 3, [&](std::size_t i) -> Result<int> {
      started.push_back(i);
      if (group_of[i] > 0) return err("item " + std::to_string(i));
      return static_cast<int>(i);
    });
  });
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "item 3");
  // 4 and 2 belong to groups with a recorded error; group 0 still runs.
  EXPECT_EQ(started, (std::vector<std::size_t>{5, 3, 1, 0}));
}

// Items of weights 1 to 5 (one of 12, above the capacity) under a bound of
// 8: the weight in flight never exceeds 8, and the heavy item runs alone.
TEST(TryParallelMapGroupedTest, WeightInFlightStaysWithinTheBound) {
  const std::size_t n = 60;
  std::vector<std::size_t> group_of(n), start_order(n), weight(n);
  for (std::size_t i = 0; i < n; ++i) {
    group_of[i] = i % 3;
    start_order[i] = n - 1 - i;
    weight[i] = i == 17 ? 12 : 1 + i % 5;
  }
  std::atomic<std::size_t> in_flight{0}, most{0};
  std::atomic<bool> heavy_shared{false};
  auto out = try_parallel_map_grouped<std::size_t>(
      group_of, start_order, 3,
      [&](std::size_t i) -> Result<std::size_t> {
        const std::size_t now = in_flight += weight[i];
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (i == 17 && now != weight[i]) heavy_shared = true;
        // Long enough for the other pool threads to pile up behind the bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (i == 17 && in_flight.load() != weight[i]) heavy_shared = true;
        in_flight -= weight[i];
        return i;
      },
      InFlightBound{weight, 8});
  ASSERT_TRUE(out.ok()) << out.error();
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ((*out)[i], i);
  EXPECT_LE(most.load(), 12u);
  EXPECT_FALSE(heavy_shared.load());
  // Apart from the heavy item's own 12, the bound held.
  in_flight = 0;
  most = 0;
  weight[17] = 1;
  auto again = try_parallel_map_grouped<std::size_t>(
      group_of, start_order, 3,
      [&](std::size_t i) -> Result<std::size_t> {
        const std::size_t now = in_flight += weight[i];
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        in_flight -= weight[i];
        return i;
      },
      InFlightBound{weight, 8});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_LE(most.load(), 8u);
  if (tbb::this_task_arena::max_concurrency() > 2) {
    EXPECT_GT(most.load(), 1u);
  }
}

// A heavy item that does not fit waits, but a lighter one behind it that
// fits starts meanwhile.
TEST(TryParallelMapGroupedTest, LighterItemThatFitsOvertakesAWaitingHeavyOne) {
  if (tbb::this_task_arena::max_concurrency() < 3) GTEST_SKIP() << "needs three pool threads";
  const std::vector<std::size_t> group_of = {0, 0, 0, 0};
  const std::vector<std::size_t> start_order = {0, 1, 2, 3};
  const std::vector<std::size_t> weight = {5, 5, 1, 1};
  std::atomic<std::size_t> in_flight{0}, most{0};
  auto out = try_parallel_map_grouped<std::size_t>(
      group_of, start_order, 1,
      [&](std::size_t i) -> Result<std::size_t> {
        const std::size_t now = in_flight += weight[i];
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(weight[i] == 5 ? 50 : 5));
        in_flight -= weight[i];
        return i;
      },
      InFlightBound{weight, 6});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(most.load(), 6u);
}

// A bounded stage keeps the first-error rule: the lowest failing group's
// error, and no item of a failed group starts after its error, even one
// that was waiting for room.
TEST(TryParallelMapGroupedTest, BoundedStageKeepsTheLowestFailingGroupsError) {
  const std::vector<std::size_t> group_of = {0, 0, 1, 1, 2, 2};
  const std::vector<std::size_t> start_order = {5, 4, 3, 2, 1, 0};
  const std::vector<std::size_t> weight = {1, 1, 2, 2, 3, 3};
  auto out = try_parallel_map_grouped<int>(
      group_of, start_order, 3,
      [&](std::size_t i) -> Result<int> {
        if (group_of[i] > 0) return err("group " + std::to_string(group_of[i]));
        return static_cast<int>(i);
      },
      InFlightBound{weight, 3});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "group 1");
}

}  // namespace
}  // namespace vorn::ocr

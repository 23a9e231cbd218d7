// wait_bounded on a fake clock that moves only when slept on: what it
// answers, and how it sleeps meanwhile.
#include "audio/base/clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// One scenario: the fake time from which the condition holds, the bound and poll interval, the
// expected answer, and how many sleeps wait_bounded should take.
struct Case {
  const char* name;
  std::optional<milliseconds> true_from;  // none: never holds
  milliseconds limit;
  milliseconds poll;
  bool answer;
  std::size_t sleeps;  // each of `poll`
};

class WaitBounded : public ::testing::TestWithParam<Case> {};

TEST_P(WaitBounded, AnswersAndPollsAtTheInterval) {
  const Case& c = GetParam();
  nanoseconds now{0};
  std::vector<nanoseconds> slept;
  // Time moves only inside the sleep callback, so each sleep is recorded and the condition is
  // checked only at multiples of poll; nothing real is slept.
  const Clock clock{[&] { return now; },
                    [&](nanoseconds d) {
                      slept.push_back(d);
                      now += d;
                    }};
  const bool answer =
      wait_bounded(clock, c.limit, c.poll, [&] { return c.true_from && now >= *c.true_from; });
  EXPECT_EQ(answer, c.answer);
  // Every sleep must be a whole poll: with a 25 ms limit the expectation is three 10 ms sleeps,
  // ending at 30 ms, not a last sleep cut to 5 ms.
  EXPECT_EQ(slept, std::vector<nanoseconds>(c.sleeps, c.poll));
}

// Edge cases around the limit: holding from 100 ms with a 100 ms limit still answers true after
// ten sleeps, holding from 101 ms answers false after the same ten, and a zero limit answers false
// without sleeping.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitBounded,
    ::testing::Values(Case{"holds_at_once", milliseconds(0), milliseconds(100), milliseconds(10),
                           true, 0},
                      Case{"holds_after_three_polls", milliseconds(30), milliseconds(100),
                           milliseconds(10), true, 3},
                      Case{"holds_at_the_limit", milliseconds(100), milliseconds(100),
                           milliseconds(10), true, 10},
                      Case{"holds_only_after_the_limit", milliseconds(101), milliseconds(100),
                           milliseconds(10), false, 10},
                      Case{"never_holds", std::nullopt, milliseconds(100), milliseconds(10),
                           false, 10},
                      Case{"limit_between_polls", std::nullopt, milliseconds(25),
                           milliseconds(10), false, 3},
                      Case{"no_time_at_all", std::nullopt, milliseconds(0), milliseconds(10),
                           false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::audio

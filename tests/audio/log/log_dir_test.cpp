// Which log directory a start uses.
#include "audio/log/log_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vorn::audio {
namespace {

// One resolution case: the inputs handed to resolve_wal_dir and the directory it must return. The
// case name also becomes the test's name, so it may hold only letters, digits and underscores.
struct DirCase {
  std::string name;
  // An explicit directory. When present it wins even if empty: the first case passes "" here and
  // expects "" despite a flag and an environment value.
  std::optional<std::string> wal_dir;
  // Command-line arguments, scanned in order. "--wal-dir X" takes the next argument whatever it
  // is, and "--wal-dir=X" takes the text after '=' even when empty. The first usable match
  // decides, and a bare flag with nothing after it is skipped.
  std::vector<std::string> args;
  // Environment value, consulted only when no argument matched; an empty string still counts as
  // set.
  std::optional<std::string> env;
  // When all three sources give nothing, the expected result is "./.vorn-wal".
  std::string expected;
};

class WalDirs : public ::testing::TestWithParam<DirCase> {};

TEST_P(WalDirs, FirstOfCommandArgumentsEnvironmentDefault) {
  const DirCase& c = GetParam();
  EXPECT_EQ(resolve_wal_dir(c.wal_dir, c.args, c.env), c.expected);
}

// The name generator returns each case's own name field, so a failing case is reported by that
// name rather than by its index.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalDirs,
    ::testing::Values(
        DirCase{"EmptyWalDirWinsOverEverything", "", {"--wal-dir", "/a"}, "/env", ""},
        DirCase{"WalDirGiven", "/cmd", {"--wal-dir=/a"}, "/env", "/cmd"},
        DirCase{"FlagTakesTheNextArgumentWhateverItIs",
                std::nullopt,
                {"--wal-dir", "--wal-dir=/b"},
                "/env",
                "--wal-dir=/b"},
        DirCase{"JoinedFormMayBeEmpty", std::nullopt, {"--wal-dir=", "/c"}, "/env", ""},
        DirCase{"FirstMatchingArgumentDecides",
                std::nullopt,
                {"-v", "--wal-dir=/x", "--wal-dir", "/y"},
                std::nullopt,
                "/x"},
        DirCase{"AFinalBareFlagIsPassedOver",
                std::nullopt,
                {"--wal-dir=/z", "--wal-dir"},
                std::nullopt,
                "/z"},
        DirCase{"OnlyAFinalBareFlagFallsThrough", std::nullopt, {"x", "--wal-dir"}, "/env", "/env"},
        DirCase{"LookalikesDoNotMatch",
                std::nullopt,
                {"--wal-dirs=/q", "-wal-dir", "/r"},
                std::nullopt,
                "./.vorn-wal"},
        DirCase{"EmptyEnvironmentValueCounts", std::nullopt, {}, "", ""},
        DirCase{"NothingGivesTheDefault", std::nullopt, {}, std::nullopt, "./.vorn-wal"}),
    [](const auto& info) { return info.param.name; });

TEST(WalDirEnvironment, ValueThatIsNotUtf8CountsAsUnset) {
  // The byte in this path is not valid UTF-8, so the lookup must report the variable as unset
  // rather than return it.
  ASSERT_EQ(::setenv("VORN_WAL_DIR", "/log/\xff", 1), 0);
  EXPECT_EQ(wal_dir_from_environment(), std::nullopt);
  // Non-ASCII but valid UTF-8 text is returned unchanged.
  ASSERT_EQ(::setenv("VORN_WAL_DIR", "/日志", 1), 0);
  EXPECT_EQ(wal_dir_from_environment(), std::optional<std::string>("/日志"));
  // The final unset leaves the process environment without the variable for the tests that follow.
  ASSERT_EQ(::unsetenv("VORN_WAL_DIR"), 0);
  EXPECT_EQ(wal_dir_from_environment(), std::nullopt);
}

}  // namespace
}  // namespace vorn::audio

/*
 * Picks the log directory from the command's value, then the process arguments, then VORN_WAL_DIR,
 * and falls back to the default.
 */
#include "audio/log/log_dir.h"

#include <cstdlib>
#include <string_view>

#include "common/utf8.h"

namespace vorn::audio {

std::string resolve_wal_dir(const std::optional<std::string>& wal_dir,
                            std::span<const std::string> args,
                            const std::optional<std::string>& env_wal_dir) {
  if (wal_dir) return *wal_dir;
  constexpr std::string_view flag = "--wal-dir";
  constexpr std::string_view joined = "--wal-dir=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A bare flag as the last argument fails both tests and the scan ends, so {"--wal-dir"} alone
    // goes on to the environment.
    if (args[i] == flag && i + 1 < args.size()) return args[i + 1];
    if (args[i].starts_with(joined)) return args[i].substr(joined.size());
  }
  if (env_wal_dir) return *env_wal_dir;
  return DEFAULT_WAL_DIR;
}

std::optional<std::string> wal_dir_from_environment() {
  const char* value = std::getenv("VORN_WAL_DIR");
  if (value == nullptr || !vorn::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace vorn::audio

// Which directory a session's log goes to: the start command's `walDir`
// when given (the empty text included), else the first matching process
// argument ("--wal-dir X" takes the next argument whatever it is,
// "--wal-dir=X" the rest after "="; a final bare "--wal-dir" is passed
// over), else the environment's VORN_WAL_DIR (when set and valid UTF-8,
// empty included), else "./.vorn-wal". Relative directories are relative to
// the working directory; the directory is created by the log, not here.
//
// Pure function: safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vorn::audio {

inline constexpr const char* DEFAULT_WAL_DIR = "./.vorn-wal";

// `args` are the process arguments after the program name; `env_wal_dir` is
// VORN_WAL_DIR as read now (nullopt when unset).
std::string resolve_wal_dir(const std::optional<std::string>& wal_dir,
                            std::span<const std::string> args,
                            const std::optional<std::string>& env_wal_dir);

// VORN_WAL_DIR from the process environment; a value that is not valid
// UTF-8 counts as unset.
std::optional<std::string> wal_dir_from_environment();

}  // namespace vorn::audio

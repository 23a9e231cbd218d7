// SegmentedWal: one track's write-ahead log directory. Writes numbered PCM
// segments, optionally AES-256-GCM encrypted, forces each to stable storage
// and only then lists it in the track's manifest. Layout: log_format.h.
//
// One recorder per track directory: a SegmentedWal holds the directory's
// lock (dir_lock.h) from open to its end, and an open of a directory that
// another log holds fails before anything is written.
//
// Threading: a SegmentedWal is used by one thread (the writer) for its whole
// life; the two tracks write into separate directories, so nothing inside
// the process is locked. `scan_resume` is a free-standing read of a
// directory and may run on any thread.
//
// The key is a secret: it lives only in the cipher context, which is wiped
// when the log is dropped, and is never written, logged or printed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/log/dir_lock.h"
#include "audio/log/key_store.h"
#include "audio/log/log_format.h"
#include "common/result.h"

namespace vorn::audio {

// Result of a successful append.
struct SegmentInfo {
  std::uint64_t seq = 0;    // number in the file name and manifest line
  std::uint64_t bytes = 0;  // plain PCM byte count
  std::string path;         // track dir joined with the file name, as UTF-8
                            // text (invalid bytes become U+FFFD); relative
                            // when the log directory is relative
};

// The write and sync of a segment file's body. Tests replace them to inject
// faults; the defaults are write_all and sync_file.
struct SegmentFileCalls {
  std::function<vorn::Status(int fd, std::span<const std::uint8_t>, const std::filesystem::path&)>
      write;
  std::function<vorn::Status(int fd, const std::filesystem::path&)> sync;
};

class SegmentedWal {
 public:
  // Creates <wal_dir>/<track> with every missing parent (mode 0700; an
  // existing directory is fine, and each new one is synced into its
  // parent), locks it, continues the numbering found there and, with a key,
  // prepares the cipher once (the key may go away afterwards; null: plain
  // segments). Fails, as "<path>: <reason>", when a directory cannot be
  // created or synced, when `wal_dir` holds a NUL byte (nothing is created
  // then), when the track directory cannot be locked (another recorder
  // holds it: nothing in it is touched) or when the manifest's name is a
  // symbolic link.
  static vorn::Result<SegmentedWal> open(const std::filesystem::path& wal_dir,
                                         std::string_view track,
                                         const LogKey* key,
                                         SegmentFileCalls calls = {});

  // The number at which a track directory's numbering continues: one more
  // than the largest segment name found (files, directories, any entry),
  // or 0; the largest possible number has no successor and is returned
  // itself. Never fails: an unreadable directory (or a path holding a NUL
  // byte) gives 0, and a listing that breaks off counts the names read so
  // far. Contents are never read.
  static std::uint64_t scan_resume(const std::filesystem::path& track_dir);

  // Writes `pcm` (non-empty, even length) as segment `next_seq`: creates or
  // truncates the file (0600, never through a symbolic link), writes it
  // whole, syncs it and then the directory to stable storage, appends the
  // manifest line and advances `next_seq`. The manifest line is appended
  // whole or not at all, on a line of its own; its failures are otherwise
  // ignored. On any other failure `next_seq` stays, so a retry reuses the
  // number, and a file this call created is removed again: every segment
  // file left behind was complete and synced. After the largest possible
  // number every append fails: numbers never wrap.
  vorn::Result<SegmentInfo> append_segment(std::span<const std::uint8_t> pcm);

  std::uint64_t next_seq() const { return next_seq_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::string& track() const { return track_; }

  SegmentedWal(SegmentedWal&&) noexcept;
  SegmentedWal& operator=(SegmentedWal&&) noexcept;
  SegmentedWal(const SegmentedWal&) = delete;
  SegmentedWal& operator=(const SegmentedWal&) = delete;
  ~SegmentedWal();

 private:
  class Cipher;  // keyed AES-256-GCM context (OpenSSL), defined in segmented_wal.cpp

  SegmentedWal(std::string track, std::filesystem::path dir, DirLock lock,
               std::unique_ptr<Cipher> cipher, SegmentFileCalls calls);

  // Appends one manifest line, whole or not at all (see append_segment).
  void list_in_manifest(std::uint64_t seq, std::uint64_t bytes) const;

  // Constant after construction.
  std::string track_;
  std::filesystem::path dir_;
  DirLock lock_;                    // held until the log goes away
  std::unique_ptr<Cipher> cipher_;  // null: plain segments
  SegmentFileCalls calls_;
  // Changed only by a successful append.
  std::uint64_t next_seq_ = 0;
  bool numbers_used_up_ = false;  // the largest number is taken
};

}  // namespace vorn::audio

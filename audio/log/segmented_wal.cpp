#include "audio/log/segmented_wal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

#include <algorithm>
#include <cerrno>
#include <vector>

#include <openssl/evp.h>

#include "audio/log/durable_sync.h"
#include "audio/log/file_io.h"
#include "common/errno_text.h"
#include "common/path_text.h"
#include "audio/base/clock.h"
#include "common/text.h"

namespace vorn::audio {

namespace fs = std::filesystem;

namespace {

// mkdir -p with mode 0700; existing directories are fine. Each directory
// made here is synced into its parent, so the log's own directories survive
// a power cut along with the segments synced into them later.
vorn::Status create_dir_all(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    const fs::path parent = at.empty() ? fs::path(".") : at;
    at /= part;
    if (part.empty()) continue;
    if (::mkdir(at.c_str(), 0700) == 0) {
      if (auto synced = sync_dir(parent); !synced) return synced;
      continue;
    }
    int errnum = errno;
    if (errnum == EEXIST) {
      struct stat st {};
      if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      errnum = ENOTDIR;
    }
    return io_error(at, errnum);
  }
  return vorn::Status::Ok();
}

bool holds_nul(const fs::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// The largest segment number named in `track_dir`, if any.
std::optional<std::uint64_t> highest_segment(const fs::path& track_dir) {
  if (holds_nul(track_dir)) return std::nullopt;
  DIR* listing = ::opendir(track_dir.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::uint64_t> highest;
  // readdir returns null at the end and on a read error alike; either way
  // the names read so far are what counts.
  while (const dirent* entry = ::readdir(listing)) {
    if (auto seq = parse_segment_name(entry->d_name); seq && (!highest || *seq > *highest))
      highest = seq;
  }
  ::closedir(listing);
  return highest;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// AES-256-GCM, keyed once: the key schedule lives in the context and each
// segment only sets a new nonce. Freeing the context wipes the schedule.
class SegmentedWal::Cipher {
 public:
  explicit Cipher(const LogKey& key) : ctx_(EVP_CIPHER_CTX_new()) {
    keyed_ = ctx_ != nullptr &&
             EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key.bytes().data(), nullptr) == 1;
  }
  ~Cipher() { EVP_CIPHER_CTX_free(ctx_); }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Writes the ciphertext of `plain` to `out` and the tag after it
  // (plain.size() + 16 bytes). False on any failure of the cipher.
  bool seal(const std::uint8_t* nonce, std::span<const std::uint8_t> plain, std::uint8_t* out) {
    if (!keyed_) return false;
    if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) != 1) return false;
    std::size_t done = 0;
    while (done < plain.size()) {
      // EVP lengths are int; feed large backlogs in pieces.
      const int piece = static_cast<int>(std::min<std::size_t>(plain.size() - done, 1u << 30));
      int written = 0;
      if (EVP_EncryptUpdate(ctx_, out + done, &written, plain.data() + done, piece) != 1)
        return false;
      done += static_cast<std::size_t>(written);
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx_, out + done, &tail) != 1 || tail != 0) return false;
    return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(SEGMENT_TAG_BYTES),
                               out + plain.size()) == 1;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  bool keyed_ = false;  // false: every seal fails ("分段加密失败")
};

SegmentedWal::SegmentedWal(std::string track, fs::path dir, DirLock lock,
                           std::unique_ptr<Cipher> cipher, SegmentFileCalls calls)
    : track_(std::move(track)),
      dir_(std::move(dir)),
      lock_(std::move(lock)),
      cipher_(std::move(cipher)),
      calls_(std::move(calls)) {
  if (!calls_.write) calls_.write = write_all;
  if (!calls_.sync) calls_.sync = sync_file;
}
SegmentedWal::SegmentedWal(SegmentedWal&&) noexcept = default;
SegmentedWal& SegmentedWal::operator=(SegmentedWal&&) noexcept = default;
SegmentedWal::~SegmentedWal() = default;

vorn::Result<SegmentedWal> SegmentedWal::open(const fs::path& wal_dir, std::string_view track,
                                              const LogKey* key,
                                              SegmentFileCalls calls) {
  // The system would see the path cut at the NUL: another directory.
  if (holds_nul(wal_dir)) return io_error(wal_dir, EINVAL);
  fs::path dir = wal_dir / fs::path(std::string(track));
  if (auto made = create_dir_all(dir); !made) return std::move(made).take_error();
  // Before the numbering is read: a second recorder would start at the same
  // number and truncate the first one's segments.
  auto lock = lock_dir(dir);
  if (!lock) return std::move(lock).take_error();
  // A manifest that is a symbolic link would have the recording list its
  // segments in whatever file it points at.
  const fs::path manifest = dir / MANIFEST_NAME;
  if (struct stat st {}; ::lstat(manifest.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return io_error(manifest, ELOOP);
  SegmentedWal wal(std::string(track), std::move(dir), std::move(lock).value(),
                   key ? std::make_unique<Cipher>(*key) : nullptr, std::move(calls));
  const std::optional<std::uint64_t> highest = highest_segment(wal.dir_);
  if (highest == UINT64_MAX) {
    wal.next_seq_ = UINT64_MAX;
    wal.numbers_used_up_ = true;
  } else {
    wal.next_seq_ = highest ? *highest + 1 : 0;
  }
  return wal;
}

std::uint64_t SegmentedWal::scan_resume(const fs::path& track_dir) {
  const std::optional<std::uint64_t> highest = highest_segment(track_dir);
  if (!highest) return 0;
  return *highest == UINT64_MAX ? *highest : *highest + 1;
}

vorn::Result<SegmentInfo> SegmentedWal::append_segment(std::span<const std::uint8_t> pcm) {
  if (numbers_used_up_)
    return vorn::err(vorn::fill("{}: 分段序号已用尽（最大 {}），不再写入", path_text(dir_),
                                UINT64_MAX));
  const std::uint64_t seq = next_seq_;
  const fs::path path = dir_ / segment_file_name(seq);

  // Body: the PCM itself, or "VRN1" + nonce + ciphertext + tag.
  std::vector<std::uint8_t> sealed;
  std::span<const std::uint8_t> body = pcm;
  if (cipher_) {
    sealed.resize(pcm.size() + SEGMENT_OVERHEAD);
    std::copy(SEGMENT_MAGIC.begin(), SEGMENT_MAGIC.end(), sealed.begin());
    std::uint8_t* nonce = sealed.data() + SEGMENT_MAGIC.size();
    if (::getentropy(nonce, SEGMENT_NONCE_BYTES) != 0)
      return vorn::err(vorn::fill("nonce 生成失败：{}", describe_errno(errno)));
    if (!cipher_->seal(nonce, pcm, sealed.data() + SEGMENT_HEADER_BYTES))
      return vorn::err("分段加密失败");
    body = sealed;
  }

  auto file = open_for_write(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (!file) return std::move(file).take_error();
  // The file, its data and its name in the directory must all be on stable
  // storage before anything lists it. A file that did not get there is
  // removed, so a retry writes into a fresh file.
  vorn::Status stored = calls_.write(file->get(), body, path);
  if (stored) stored = calls_.sync(file->get(), path);
  if (stored) stored = sync_dir(dir_);
  if (!stored) {
    ::unlink(path.c_str());
    return std::move(stored).take_error();
  }

  list_in_manifest(seq, pcm.size());
  if (seq == UINT64_MAX)
    numbers_used_up_ = true;
  else
    ++next_seq_;
  return SegmentInfo{seq, pcm.size(), path_text(path)};
}

void SegmentedWal::list_in_manifest(std::uint64_t seq, std::uint64_t bytes) const {
  const fs::path path = dir_ / MANIFEST_NAME;
  auto manifest = open_for_write(path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW);
  if (!manifest) return;
  const int fd = manifest->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const off_t before = st.st_size;
  std::string text;
  // A line cut short earlier (say by a full disk before this code cut it
  // back, or by a crash) gets its end, so this line stands on its own.
  char last = '\n';
  if (before > 0 && ::pread(fd, &last, 1, before - 1) != 1) return;
  if (last != '\n') text.push_back('\n');
  text += manifest_line(track_, seq, bytes, static_cast<std::uint64_t>(unix_ms()));
  if (!write_all(fd, as_bytes(text), path)) {
    // Whatever part got in would join the next line: cut it off.
    while (::ftruncate(fd, before) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace vorn::audio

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

#include "audio/log/file_io.h"
#include "common/errno_text.h"
#include "common/path_text.h"
#include "audio/protocol/protocol.h"
#include "common/text.h"

namespace vorn::audio {

namespace fs = std::filesystem;

namespace {

// mkdir -p with mode 0777 (before the umask); existing directories are fine.
vorn::Status create_dir_all(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (part.empty()) continue;
    if (::mkdir(at.c_str(), 0777) == 0) continue;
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

}  // namespace

// AES-256-GCM, keyed once: the key schedule lives in the context and each
// segment only sets a new nonce. Freeing the context wipes the schedule.
class SegmentedWal::Cipher {
 public:
  explicit Cipher(const WalKey& key) : ctx_(EVP_CIPHER_CTX_new()) {
    keyed_ = ctx_ != nullptr &&
             EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) == 1;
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

SegmentedWal::SegmentedWal(std::string track, fs::path dir, std::unique_ptr<Cipher> cipher)
    : track_(std::move(track)), dir_(std::move(dir)), cipher_(std::move(cipher)) {}
SegmentedWal::SegmentedWal(SegmentedWal&&) noexcept = default;
SegmentedWal& SegmentedWal::operator=(SegmentedWal&&) noexcept = default;
SegmentedWal::~SegmentedWal() = default;

vorn::Result<SegmentedWal> SegmentedWal::open(const fs::path& wal_dir, std::string_view track,
                                              const std::optional<WalKey>& key) {
  fs::path dir = wal_dir / fs::path(std::string(track));
  if (auto made = create_dir_all(dir); !made) return std::move(made).take_error();
  SegmentedWal wal(std::string(track), std::move(dir),
                   key ? std::make_unique<Cipher>(*key) : nullptr);
  wal.next_seq_ = scan_resume(wal.dir_);
  return wal;
}

std::uint64_t SegmentedWal::scan_resume(const fs::path& track_dir) {
  DIR* listing = ::opendir(track_dir.c_str());
  if (listing == nullptr) return 0;
  std::optional<std::uint64_t> highest;
  // readdir returns null at the end and on a read error alike; either way
  // the names read so far are what counts.
  while (const dirent* entry = ::readdir(listing)) {
    if (auto seq = parse_segment_name(entry->d_name); seq && (!highest || *seq > *highest))
      highest = seq;
  }
  ::closedir(listing);
  if (!highest) return 0;
  // The largest number has no successor. Wrapping to 0 would overwrite the
  // oldest segments of a real recording; staying put rewrites only the odd
  // file that caused it.
  return *highest == UINT64_MAX ? *highest : *highest + 1;
}

vorn::Result<SegmentInfo> SegmentedWal::append_segment(std::span<const std::uint8_t> pcm) {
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

  auto file = open_for_write(path, O_CREAT | O_TRUNC);
  if (!file) return std::move(file).take_error();
  if (auto written = write_all(file->get(), body, path); !written)
    return std::move(written).take_error();
  if (auto synced = sync_fully(file->get(), path); !synced) return std::move(synced).take_error();

  // Durable now; only then list it. The manifest is best effort and unsynced.
  const fs::path manifest_path = dir_ / MANIFEST_NAME;
  if (auto manifest = open_for_write(manifest_path, O_CREAT | O_APPEND)) {
    const auto ts = static_cast<std::uint64_t>(unix_ms());
    const std::string line = manifest_line(track_, seq, pcm.size(), ts);
    (void)write_all(manifest->get(),
                    std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                    manifest_path);
  }
  ++next_seq_;
  return SegmentInfo{seq, pcm.size(), path_text(path)};
}

}  // namespace vorn::audio

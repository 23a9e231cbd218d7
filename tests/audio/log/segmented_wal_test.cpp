/*
 * Tests the per-track segmented log: how segment names are formatted and parsed, how the next
 * number is found from a directory scan at open, and what each append writes, plain or AES-256-GCM
 * encrypted, along with its manifest line. Appends are driven through failure cases by planting
 * files, FIFOs, symlinks and directories at log names, by substituting the write call, and by
 * lowering the file size limit; each case checks the numbering and the manifest afterwards. The
 * lock tests show that a second log of a held track directory is refused until the first is
 * destroyed or its process dies. Some tests change process-wide state (working directory, umask,
 * resource limit, signal handler, environment) or fork, and restore it or reap the child before
 * finishing.
 */
#include "audio/log/segmented_wal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <numeric>

#include "audio/log/dir_lock.h"
#include "audio/log/file_io.h"
#include "tests/support/temp_dir.h"

namespace vorn::audio {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::read_lines;
using test::TempDir;
using Bytes = std::vector<unsigned char>;

// Creates or truncates the file and writes one byte. Only its name matters to the scans, which
// look at names alone.
void touch(const fs::path& path) { std::ofstream(path).put('x'); }

// n bytes counting up from seed and wrapping at 256; pcm_of(4, 7) is 7, 8, 9, 10. Different seeds
// make payloads tell apart, so a test can see which append wrote a file.
Bytes pcm_of(std::size_t n, unsigned char seed = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), seed);
  return b;
}

// The same key on every run, built from consecutive byte values. The tests can therefore decrypt
// with it independently, and search files for its raw bytes.
LogKey test_key() {
  std::array<std::uint8_t, WAL_KEY_BYTES> bytes;
  std::iota(bytes.begin(), bytes.end(), 0x40);
  return LogKey(bytes);
}

// Wall-clock milliseconds since the epoch, the scale of the manifest's ts field; two reads bracket
// an append.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Reports the open error as a non-fatal failure carrying its text, so a broken setup names its
// cause. The calls argument lets a test substitute file operations, as the failed-write test does
// with write.
SegmentedWal open_or_die(const fs::path& wal_dir, std::string_view track,
                         const LogKey* key = nullptr,
                         SegmentFileCalls calls = {}) {
  auto wal = SegmentedWal::open(wal_dir, track, key, std::move(calls));
  EXPECT_TRUE(wal.ok()) << (wal.ok() ? "" : wal.error());
  return std::move(wal).value();
}

// Opens an AES-256-GCM segment file with the key; nullopt when the tag does
// not authenticate.
std::optional<Bytes> decrypt_segment(const Bytes& file, const LogKey& key) {
  // A file shorter than the header plus the tag cannot be a segment, and without this check the
  // size subtraction below would wrap around.
  if (file.size() < SEGMENT_OVERHEAD) return std::nullopt;
  const std::size_t n = file.size() - SEGMENT_OVERHEAD;
  Bytes plain(n);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The tag is the file's last SEGMENT_TAG_BYTES; the ciphertext lies between header and tag, so n
  // counts only ciphertext.
  Bytes tag(file.end() - SEGMENT_TAG_BYTES, file.end());
  // The IV begins right after the 4-byte magic and uses OpenSSL's default 12-byte GCM IV length.
  // The && chain stops at the first failing step, and the final call fails when the tag does not
  // authenticate, which is how tampered input becomes nullopt.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes().data(), file.data() + 4) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &len, file.data() + SEGMENT_HEADER_BYTES,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + len, &len) == 1;
  // Freed on both the success and failure paths before returning.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// At least eight digits, zero-padded; wider numbers print in full. 21 becomes 00000021, while
// 100000000 gives nine digits and UINT64_MAX twenty.
TEST(SegmentNames, ZeroPadToEightDigitsAndNeverTruncate) {
  EXPECT_EQ(segment_file_name(0), "seg-00000000.pcm");
  EXPECT_EQ(segment_file_name(21), "seg-00000021.pcm");
  EXPECT_EQ(segment_file_name(99999999), "seg-99999999.pcm");
  EXPECT_EQ(segment_file_name(100000000), "seg-100000000.pcm");
  EXPECT_EQ(segment_file_name(UINT64_MAX), "seg-18446744073709551615.pcm");
}

// A name counts only with the exact lower-case "seg-" prefix and ".pcm" suffix, and a middle of at
// most one '+' followed by one or more decimal digits. Leading zeros and unpadded widths are
// accepted, but the value must fit 64 bits: 18446744073709551616 is UINT64_MAX plus one and is
// refused.
TEST(SegmentNames, OnlyUnsigned64BitDecimalMiddlesCount) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"seg-00000007.pcm", 7},
      {"seg-12.pcm", 12},
      {"seg-+20.pcm", 20},
      {"seg-0.pcm", 0},
      {"seg-100000000.pcm", 100000000},
      {"seg-18446744073709551615.pcm", UINT64_MAX},
      {"seg-000000000000000000000000042.pcm", 42},
      {"seg-18446744073709551616.pcm", std::nullopt},
      {"seg-99999999999999999999.pcm", std::nullopt},  // twenty nines
      {"seg-.pcm", std::nullopt},
      {"seg-+.pcm", std::nullopt},
      {"seg-5a.pcm", std::nullopt},
      {"seg--3.pcm", std::nullopt},
      {"seg-++3.pcm", std::nullopt},
      {"seg-+-3.pcm", std::nullopt},
      {"seg- 3.pcm", std::nullopt},
      {"seg-3 .pcm", std::nullopt},
      {"SEG-3.pcm", std::nullopt},
      {"seg-3.PCM", std::nullopt},
      {"seg-3.pcm.tmp", std::nullopt},
      {"xseg-3.pcm", std::nullopt},
      {"manifest.jsonl", std::nullopt},
  };
  // The streamed name labels whichever case fails.
  for (const auto& [name, want] : cases) EXPECT_EQ(parse_segment_name(name), want) << name;
}

// A missing path, an empty directory and a regular file all resume at 0 instead of failing the
// open.
TEST(ScanResume, MissingOrEmptyDirectoryStartsAtZero) {
  TempDir tmp;
  EXPECT_EQ(SegmentedWal::scan_resume(tmp.path() / "missing"), 0u);
  EXPECT_EQ(SegmentedWal::scan_resume(tmp.path()), 0u);
  touch(tmp.path() / "plain-file");
  EXPECT_EQ(SegmentedWal::scan_resume(tmp.path() / "plain-file"), 0u);  // not a directory
}

// Of these names only 7, 12 and +20 parse, so the largest is 20 and the scan resumes at 21. Empty
// or lettered middles, minus signs, overflow and other files are ignored.
TEST(ScanResume, ContinuesAfterTheLargestCountedName) {
  TempDir tmp;
  for (const char* name : {"seg-00000007.pcm", "seg-12.pcm", "seg-.pcm", "seg-5a.pcm",
                           "seg--3.pcm", "seg-+20.pcm", "notes.txt", "manifest.jsonl",
                           "seg-99999999999999999999.pcm"})
    touch(tmp.path() / name);
  EXPECT_EQ(SegmentedWal::scan_resume(tmp.path()), 21u);
  // Any kind of entry counts, directories included.
  fs::create_directory(tmp.path() / "seg-00000040.pcm");
  EXPECT_EQ(SegmentedWal::scan_resume(tmp.path()), 41u);
}

// The largest name is UINT64_MAX, where adding one would wrap to 0; the scan returns UINT64_MAX
// itself instead.
TEST(ScanResume, LargestPossibleNumberDoesNotWrapToZero) {
  TempDir tmp;
  touch(tmp.path() / "seg-00000003.pcm");
  touch(tmp.path() / "seg-18446744073709551615.pcm");
  EXPECT_EQ(SegmentedWal::scan_resume(tmp.path()), UINT64_MAX);
}

// Each track is a subdirectory with its own numbering: sys's largest 11 gives 12, and mic's 10
// gives 11. Missing parents such as a/b or new/log are created.
TEST(SegmentedWalOpen, CreatesMissingParentsAndResumesPerTrack) {
  TempDir tmp;
  const fs::path wal_dir = tmp.path() / "a" / "b";
  fs::create_directories(wal_dir / "sys");
  fs::create_directories(wal_dir / "mic");
  touch(wal_dir / "sys" / "seg-00000011.pcm");
  touch(wal_dir / "mic" / "seg-00000010.pcm");
  SegmentedWal sys = open_or_die(wal_dir, "sys");
  SegmentedWal mic = open_or_die(wal_dir, "mic");
  EXPECT_EQ(sys.next_seq(), 12u);
  EXPECT_EQ(mic.next_seq(), 11u);
  EXPECT_EQ(sys.dir(), wal_dir / "sys");

  SegmentedWal fresh = open_or_die(tmp.path() / "new" / "log", "sys");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "new" / "log" / "sys"));
  EXPECT_EQ(fresh.next_seq(), 0u);
}

// Errors read "<path>: <system reason>". When a regular file stands where a directory is needed,
// the text names that file even if the requested path lies deeper.
TEST(SegmentedWalOpen, FailsWhenTheTrackDirectoryCannotBeCreated) {
  TempDir tmp;
  touch(tmp.path() / "blocked");
  auto as_file = SegmentedWal::open(tmp.path(), "blocked", nullptr);
  ASSERT_FALSE(as_file.ok());
  EXPECT_EQ(as_file.error(), (tmp.path() / "blocked").string() + ": Not a directory");

  auto under_file = SegmentedWal::open(tmp.path() / "blocked" / "log", "sys", nullptr);
  ASSERT_FALSE(under_file.ok());
  // The text names the component that could not be a directory.
  EXPECT_EQ(under_file.error(), (tmp.path() / "blocked").string() + ": Not a directory");
}

// Without a key the segment is exactly the PCM bytes. The manifest gains one JSON line, whose ts
// must fall between clock reads taken before and after the append.
TEST(SegmentedWalAppend, PlainSegmentIsThePcmAndThenListed) {
  TempDir tmp;
  SegmentedWal wal = open_or_die(tmp.path(), "sys");
  const Bytes pcm = pcm_of(480000);
  const std::uint64_t before = now_ms();
  auto info = wal.append_segment(pcm);
  const std::uint64_t after = now_ms();
  ASSERT_TRUE(info.ok()) << info.error();
  const fs::path file = tmp.path() / "sys" / "seg-00000000.pcm";
  EXPECT_EQ(info->seq, 0u);
  EXPECT_EQ(info->bytes, 480000u);
  EXPECT_EQ(info->path, file.string());
  EXPECT_EQ(read_bytes(file), pcm);
  EXPECT_EQ(wal.next_seq(), 1u);

  const auto lines = read_lines(tmp.path() / "sys" / "manifest.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = "{\"track\":\"sys\",\"seq\":0,\"bytes\":480000,\"ts\":";
  ASSERT_TRUE(lines[0].starts_with(head) && lines[0].ends_with("}")) << lines[0];
  // The digits run from the end of the fixed head to just before the closing brace, hence the
  // extra minus one.
  const std::string digits = lines[0].substr(head.size(), lines[0].size() - head.size() - 1);
  ASSERT_TRUE(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
      << lines[0];
  const std::uint64_t ts = std::stoull(digits);
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
}

// Fixed key order and no spaces; the line ends in a newline.
TEST(SegmentedWalAppend, ManifestLineHasTheFixedForm) {
  EXPECT_EQ(manifest_line("mic", 7, 1000, 1700000000123),
            "{\"track\":\"mic\",\"seq\":7,\"bytes\":1000,\"ts\":1700000000123}\n");
}

// Resuming after 99999999, the first append is 100000000 and its name widens to nine digits; the
// next is 100000001. Manifest lines follow append order.
TEST(SegmentedWalAppend, NumbersFollowOnAndGrowPastEightDigits) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "mic");
  touch(tmp.path() / "mic" / "seg-99999999.pcm");
  SegmentedWal wal = open_or_die(tmp.path(), "mic");
  auto first = wal.append_segment(pcm_of(2));
  auto second = wal.append_segment(pcm_of(4));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->seq, 100000000u);
  EXPECT_EQ(first->path, (tmp.path() / "mic" / "seg-100000000.pcm").string());
  EXPECT_EQ(second->seq, 100000001u);
  EXPECT_EQ(read_bytes(tmp.path() / "mic" / "seg-100000001.pcm"), pcm_of(4));
  const auto lines = read_lines(tmp.path() / "mic" / "manifest.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("{\"track\":\"mic\",\"seq\":100000000,\"bytes\":2,\"ts\":"));
  EXPECT_TRUE(lines[1].starts_with("{\"track\":\"mic\",\"seq\":100000001,\"bytes\":4,\"ts\":"));
}

// The reported path is built from the log directory as given, so a relative directory yields a
// relative path. The working directory is process-wide and is put back as soon as the append has
// run.
TEST(SegmentedWalAppend, PathIsRelativeWhenTheLogDirectoryIs) {
  TempDir tmp;
  const fs::path was = fs::current_path();
  fs::current_path(tmp.path());
  auto wal = SegmentedWal::open("rel", "sys", nullptr);
  ASSERT_TRUE(wal.ok());
  auto info = wal->append_segment(pcm_of(2));
  fs::current_path(was);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->path, "rel/sys/seg-00000000.pcm");
}

// Encrypted layout: "VRN1" magic, nonce, ciphertext, tag. 480000 PCM bytes make a 480032-byte
// file, but the returned bytes and the manifest both count the PCM, not the file.
TEST(SegmentedWalAppend, EncryptedSegmentIsMagicNonceCiphertextTag) {
  TempDir tmp;
  const LogKey key = test_key();
  SegmentedWal wal = open_or_die(tmp.path(), "sys", &key);
  const Bytes pcm = pcm_of(480000, 3);
  auto info = wal.append_segment(pcm);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->bytes, 480000u);

  const Bytes file = read_bytes(tmp.path() / "sys" / "seg-00000000.pcm");
  ASSERT_EQ(file.size(), 480032u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "VRN1");
  EXPECT_EQ(decrypt_segment(file, key), pcm);
  // The tag really authenticates: one flipped ciphertext bit is refused.
  Bytes tampered = file;
  // Offset 100 lies inside the ciphertext, so authentication must fail.
  tampered[100] ^= 1;
  EXPECT_EQ(decrypt_segment(tampered, key), std::nullopt);

  const auto lines = read_lines(tmp.path() / "sys" / "manifest.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("{\"track\":\"sys\",\"seq\":0,\"bytes\":480000,\"ts\":"));
}

// Bytes 4 through 15 are the nonce. They differ between two appends of identical PCM, so the files
// differ while both decrypt to it; 1000 bytes become 1032.
TEST(SegmentedWalAppend, SamePcmTwiceGivesDifferentFiles) {
  TempDir tmp;
  const LogKey key = test_key();
  SegmentedWal wal = open_or_die(tmp.path(), "mic", &key);
  const Bytes pcm = pcm_of(1000);
  ASSERT_TRUE(wal.append_segment(pcm).ok());
  ASSERT_TRUE(wal.append_segment(pcm).ok());
  const Bytes a = read_bytes(tmp.path() / "mic" / "seg-00000000.pcm");
  const Bytes b = read_bytes(tmp.path() / "mic" / "seg-00000001.pcm");
  ASSERT_EQ(a.size(), 1032u);
  ASSERT_EQ(b.size(), 1032u);
  EXPECT_NE(Bytes(a.begin() + 4, a.begin() + 16), Bytes(b.begin() + 4, b.begin() + 16));
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt_segment(a, key), pcm);
  EXPECT_EQ(decrypt_segment(b, key), pcm);
}

// Searches every regular file under the log for the raw key bytes.
TEST(SegmentedWalAppend, KeyIsWrittenNowhere) {
  TempDir tmp;
  const LogKey key = test_key();
  SegmentedWal wal = open_or_die(tmp.path(), "sys", &key);
  ASSERT_TRUE(wal.append_segment(pcm_of(4096)).ok());
  const std::string needle(key.bytes().begin(), key.bytes().end());
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    if (!entry.is_regular_file()) continue;
    const Bytes content = read_bytes(entry.path());
    EXPECT_EQ(std::string(content.begin(), content.end()).find(needle), std::string::npos)
        << entry.path();
  }
}

// Counts entries of any kind whose names parse as segment names, as the resume scan would.
std::size_t segment_files(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    n += parse_segment_name(entry.path().filename().string()).has_value();
  return n;
}

// A write that fails halfway (a full disk) leaves no file, no manifest line
// and no advance; the retry writes the same number into a fresh file.
TEST(SegmentedWalAppend, FailedWriteLeavesNothingAndTheRetryGivesOneSegment) {
  TempDir tmp;
  bool fail = true;
  SegmentFileCalls calls;
  calls.write = [&](int fd, std::span<const std::uint8_t> bytes, const fs::path& path) -> Status {
    if (!fail) return write_all(fd, bytes, path);
    (void)write_all(fd, bytes.first(bytes.size() / 2), path);
    return vorn::err(path.string() + ": No space left on device");
  };
  SegmentedWal wal = open_or_die(tmp.path(), "sys", nullptr, calls);
  const fs::path seg = tmp.path() / "sys" / "seg-00000000.pcm";

  auto failed = wal.append_segment(pcm_of(64, 1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), seg.string() + ": No space left on device");
  EXPECT_EQ(wal.next_seq(), 0u);
  EXPECT_FALSE(fs::exists(seg));  // no partial file that nothing lists
  EXPECT_FALSE(fs::exists(tmp.path() / "sys" / "manifest.jsonl"));

  fail = false;
  const Bytes retry = pcm_of(64, 9);
  auto info = wal.append_segment(retry);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->seq, 0u);
  EXPECT_EQ(wal.next_seq(), 1u);
  EXPECT_EQ(read_bytes(seg), retry);
  EXPECT_EQ(read_lines(tmp.path() / "sys" / "manifest.jsonl").size(), 1u);
  EXPECT_EQ(segment_files(tmp.path() / "sys"), 1u);
}

// A sync that fails (a FIFO in the segment's place accepts the write but
// cannot be synced) fails the append: no manifest line, no advance, and
// what was written over is gone.
TEST(SegmentedWalAppend, FailedSyncIsAFailedAppend) {
  TempDir tmp;
  SegmentedWal wal = open_or_die(tmp.path(), "sys");
  const fs::path seg = tmp.path() / "sys" / "seg-00000000.pcm";
  // A FIFO stands at segment 0's name. Without a reader, opening a FIFO for writing does not
  // succeed, so a nonblocking reader is opened first.
  ASSERT_EQ(::mkfifo(seg.c_str(), 0600), 0);
  const int reader = ::open(seg.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open
  ASSERT_GE(reader, 0);
  auto failed = wal.append_segment(pcm_of(64));
  ::close(reader);
  ASSERT_FALSE(failed.ok());
  // Syncing a FIFO fails with EINVAL, reported as "Invalid argument".
  EXPECT_EQ(failed.error(), seg.string() + ": Invalid argument");
  EXPECT_EQ(wal.next_seq(), 0u);
  EXPECT_FALSE(fs::exists(tmp.path() / "sys" / "manifest.jsonl"));
  // symlink_status looks at the name itself, so this proves even the FIFO is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(seg)));
}

// Removing the track directory after segment 0 makes opening segment 1 fail, and the number stays
// at 1. Once the directory exists again, the retry writes segment 1. Only one manifest line exists
// because the earlier manifest went with the directory.
TEST(SegmentedWalAppend, RetryAfterAFailedOpenReusesTheNumberAndANewNonce) {
  TempDir tmp;
  const LogKey key = test_key();
  SegmentedWal wal = open_or_die(tmp.path(), "mic", &key);
  ASSERT_TRUE(wal.append_segment(pcm_of(10)).ok());
  fs::remove_all(tmp.path() / "mic");

  auto failed = wal.append_segment(pcm_of(10));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            (tmp.path() / "mic" / "seg-00000001.pcm").string() + ": No such file or directory");
  EXPECT_EQ(wal.next_seq(), 1u);

  fs::create_directory(tmp.path() / "mic");
  auto info = wal.append_segment(pcm_of(10));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->seq, 1u);
  EXPECT_EQ(decrypt_segment(read_bytes(tmp.path() / "mic" / "seg-00000001.pcm"), key), pcm_of(10));
  EXPECT_EQ(read_lines(tmp.path() / "mic" / "manifest.jsonl").size(), 1u);
}

// A directory at the manifest's name cannot be opened as a file. Appends still succeed and number
// 0, 1, 2, and that directory stays empty.
TEST(SegmentedWalAppend, UnopenableManifestStillWritesAndNumbersSegments) {
  TempDir tmp;
  SegmentedWal wal = open_or_die(tmp.path(), "sys");
  fs::create_directory(tmp.path() / "sys" / "manifest.jsonl");
  for (std::uint64_t want = 0; want < 3; ++want) {
    auto info = wal.append_segment(pcm_of(6));
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->seq, want);
    EXPECT_EQ(read_bytes(tmp.path() / "sys" / segment_file_name(want)), pcm_of(6));
  }
  EXPECT_EQ(wal.next_seq(), 3u);
  EXPECT_TRUE(fs::is_empty(tmp.path() / "sys" / "manifest.jsonl"));
}

// The scan happens only at open. A seg-00000000.pcm created afterwards is truncated: its 5000
// bytes are replaced by the 8 appended.
TEST(SegmentedWalAppend, ExistingFileOfTheNumberIsTruncated) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "sys");
  SegmentedWal wal = open_or_die(tmp.path(), "sys");
  test::write_bytes(tmp.path() / "sys" / "seg-00000000.pcm", pcm_of(5000));
  // The scan ran at open; a file that appeared since is overwritten.
  ASSERT_TRUE(wal.append_segment(pcm_of(8, 7)).ok());
  EXPECT_EQ(read_bytes(tmp.path() / "sys" / "seg-00000000.pcm"), pcm_of(8, 7));
}

// The top of the range is the end of the range: nothing is overwritten and
// nothing wraps to 0.
TEST(SegmentedWalAppend, NumbersStopAtTheLargestAndNeverWrap) {
  // Starting after ...614, the one remaining number UINT64_MAX is used. Every later append is
  // refused with the same text, naming the track directory, and leaves that file and the single
  // manifest line untouched.
  TempDir tmp;
  const fs::path dir = tmp.path() / "sys";
  fs::create_directories(dir);
  test::write_bytes(dir / "seg-18446744073709551614.pcm", pcm_of(4, 1));
  SegmentedWal wal = open_or_die(tmp.path(), "sys");
  auto last = wal.append_segment(pcm_of(2));
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(last->seq, UINT64_MAX);
  const std::string used_up =
      dir.string() + ": 分段序号已用尽（最大 18446744073709551615），不再写入";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto after = wal.append_segment(pcm_of(6, 5));
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), used_up);
  }
  EXPECT_EQ(read_bytes(dir / "seg-18446744073709551615.pcm"), pcm_of(2));
  EXPECT_EQ(read_lines(dir / "manifest.jsonl").size(), 1u);

  // A later session finds the top already taken: it writes nothing at all.
  { SegmentedWal ended = std::move(wal); }
  SegmentedWal resumed = open_or_die(tmp.path(), "sys");
  auto refused = resumed.append_segment(pcm_of(6, 5));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), used_up);
  EXPECT_EQ(read_bytes(dir / "seg-18446744073709551615.pcm"), pcm_of(2));
  // Only the two files written above exist: ...614 and ...615.
  EXPECT_EQ(segment_files(dir), 2u);
}

// Every file of a directory tree with its bytes.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out[fs::relative(entry.path(), dir).string()] =
        entry.is_regular_file() ? read_bytes(entry.path()) : Bytes{'/'};
  return out;
}

// The refusal text for a held directory, following whatever path the caller passed.
std::string held_message(const fs::path& track_dir) {
  return track_dir.string() + ": 目录已被另一个录音进程锁定，本次会话不写入任何内容";
}

// Two recorders on one track directory would both number from its end and
// truncate each other's segments: the second is refused before it writes,
// under any name of the directory, for as long as the first log lives.
TEST(SegmentedWalLock, ASecondLogOfAHeldDirectoryIsRefusedAndTouchesNothing) {
  TempDir tmp;
  const fs::path log = tmp.path() / "log";
  // Wrapped in optional so reset() can end its lifetime midway through the test.
  std::optional<SegmentedWal> first = open_or_die(log, "sys");
  ASSERT_TRUE(first->append_segment(pcm_of(8, 1)).ok());
  fs::create_directory_symlink(log, tmp.path() / "alias");
  const auto before = snapshot(tmp.path());

  // The real path, a symlink to it and that symlink plus "." name one directory. Each is refused,
  // and the error echoes the name as given.
  for (const fs::path& name : {log, tmp.path() / "alias", tmp.path() / "alias" / "."}) {
    auto second = SegmentedWal::open(name, "sys", nullptr);
    ASSERT_FALSE(second.ok()) << name;
    EXPECT_EQ(second.error(), held_message(name / "sys"));
  }
  // The refused opens created and changed nothing anywhere under tmp.
  EXPECT_EQ(snapshot(tmp.path()), before);
  // The other track is a directory of its own.
  EXPECT_TRUE(SegmentedWal::open(log, "mic", nullptr).ok());

  // The first log goes on as before, and once it is gone the next one
  // continues its numbering.
  auto next = first->append_segment(pcm_of(8, 2));
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->seq, 1u);
  first.reset();
  SegmentedWal later = open_or_die(log, "sys");
  EXPECT_EQ(later.next_seq(), 2u);
  EXPECT_EQ(read_lines(log / "sys" / "manifest.jsonl").size(), 2u);
}

// A forked child opens the log and holds it while paused. While it lives, the parent's open is
// refused; once the child is killed, the next open succeeds.
TEST(SegmentedWalLock, ALockIsLetGoWhenItsProcessIsKilled) {
  TempDir tmp;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The other recorder: holds the directory until it is killed.
    auto wal = SegmentedWal::open(tmp.path(), "sys", nullptr);
    const char said = wal.ok() ? 'y' : 'n';
    // The child leaves with _exit so none of the parent's test-framework exit handling runs in it.
    if (::write(ready[1], &said, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // Kills and reaps the child on every exit path, including an ASSERT that returns early, so no
  // holder outlives the test.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{holder};
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(said, 'y');

  auto refused = SegmentedWal::open(tmp.path(), "sys", nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), held_message(tmp.path() / "sys"));

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  // Confirms the child ended by the signal, not by exiting on its own.
  ASSERT_TRUE(WIFSIGNALED(status));
  auto after = SegmentedWal::open(tmp.path(), "sys", nullptr);
  EXPECT_TRUE(after.ok()) << after.error();
}

// lock_dir errors add the system reason to a fixed prefix after the path. A second lock_dir on a
// directory this same process already holds is refused too, since held stays alive.
TEST(DirLock, WhatCannotBeLockedSaysWhy) {
  TempDir tmp;
  touch(tmp.path() / "file");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {tmp.path() / "missing", ": 无法锁定目录：No such file or directory"},
      {tmp.path() / "file", ": 无法锁定目录：Not a directory"},
  };
  for (const auto& [path, why] : cases) {
    auto lock = lock_dir(path);
    ASSERT_FALSE(lock.ok()) << path;
    EXPECT_EQ(lock.error(), path.string() + why);
  }
  auto held = lock_dir(tmp.path());
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_TRUE(held->held());
  auto again = lock_dir(tmp.path());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), held_message(tmp.path()));
}

TEST(SegmentedWalOpen, APathWithANulByteIsRefusedAndCreatesNothing) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "a" / "sys");
  touch(tmp.path() / "a" / "sys" / "seg-00000004.pcm");
  // A path with an embedded NUL. Cut at the NUL it would name "a", whose sys holds segment 4 and
  // would resume at 5; getting 0 shows no cut happened.
  const fs::path cut = tmp.path() / std::string("a\0b", 3);
  EXPECT_EQ(SegmentedWal::scan_resume(cut / "sys"), 0u);  // not "a/sys"
  const fs::path fresh = tmp.path() / std::string("new\0x", 5);
  auto wal = SegmentedWal::open(fresh, "sys", nullptr);
  ASSERT_FALSE(wal.ok());
  // The expected text keeps the NUL: the explicit length of 24 counts it.
  EXPECT_EQ(wal.error(), tmp.path().string() + std::string("/new\0x: Invalid argument", 24));
  EXPECT_FALSE(fs::exists(tmp.path() / "new"));
}

// With no umask to help, the log is still private to its user.
TEST(SegmentedWalOpen, DirectoriesAre0700AndFiles0600WhateverTheUmask) {
  TempDir tmp;
  // With umask 0 nothing is masked, so the modes checked below are exactly those the log requests.
  // The old umask is restored before any assertion.
  const mode_t was = ::umask(0);
  auto wal = SegmentedWal::open(tmp.path() / "log", "mic", nullptr);
  const bool appended = wal.ok() && wal->append_segment(pcm_of(2)).ok();
  ::umask(was);
  ASSERT_TRUE(appended);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Masking with 07777 drops the file-type bits and keeps only the permission bits.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(tmp.path() / "log"), 0700u);
  EXPECT_EQ(mode(tmp.path() / "log" / "mic"), 0700u);
  EXPECT_EQ(mode(tmp.path() / "log" / "mic" / "seg-00000000.pcm"), 0600u);
  EXPECT_EQ(mode(tmp.path() / "log" / "mic" / "manifest.jsonl"), 0600u);
}

// Symbolic links planted at a log name are never followed: one found at
// open refuses the log, one planted later fails that write only.
TEST(SegmentedWalOpen, SymbolicLinksAtLogNamesAreNotFollowed) {
  TempDir tmp;
  const fs::path target = tmp.path() / "elsewhere.txt";
  test::write_bytes(target, {'k', 'e', 'e', 'p'});
  const fs::path dir = tmp.path() / "sys";
  fs::create_directories(dir);
  // A symlink at the manifest name found at open refuses the whole log with the looping-links
  // error, and does not follow the link.
  fs::create_symlink(target, dir / "manifest.jsonl");
  auto refused = SegmentedWal::open(tmp.path(), "sys", nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (dir / "manifest.jsonl").string() + ": Too many levels of symbolic links");

  fs::remove(dir / "manifest.jsonl");
  SegmentedWal wal = open_or_die(tmp.path(), "sys");
  // Planted after open, a segment-name symlink fails only that append.
  fs::create_symlink(target, dir / "seg-00000000.pcm");
  auto failed = wal.append_segment(pcm_of(4));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (dir / "seg-00000000.pcm").string() + ": Too many levels of symbolic links");
  fs::remove(dir / "seg-00000000.pcm");
  // Planted after open, a manifest-name symlink leaves the append successful but unlisted, and the
  // target's contents unchanged.
  fs::create_symlink(target, dir / "manifest.jsonl");
  auto listed_nowhere = wal.append_segment(pcm_of(4));
  ASSERT_TRUE(listed_nowhere.ok()) << listed_nowhere.error();
  EXPECT_EQ(read_bytes(target), (Bytes{'k', 'e', 'e', 'p'}));
}

// The manifest ends in a partial line with no newline. A newline is written first, so the fragment
// stays a line of its own. The new line has seq 0 because no segment files exist.
TEST(SegmentedWalManifest, AFragmentAtTheEndIsClosedBeforeTheNextLine) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "sys";
  fs::create_directories(dir);
  const std::string fragment = "{\"track\":\"sys\",\"seq\":3,\"bytes\":480";
  test::write_bytes(dir / "manifest.jsonl", Bytes(fragment.begin(), fragment.end()));
  SegmentedWal wal = open_or_die(tmp.path(), "sys");
  ASSERT_TRUE(wal.append_segment(pcm_of(2)).ok());
  const auto lines = read_lines(dir / "manifest.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fragment);
  EXPECT_TRUE(lines[1].starts_with("{\"track\":\"sys\",\"seq\":0,\"bytes\":2,\"ts\":")) << lines[1];
}

// A manifest write cut short (here by the file size limit, as a full disk
// would) is cut back, so the next line is not glued to a fragment.
TEST(SegmentedWalManifest, AShortWriteIsCutBackToTheLastWholeLine) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "sys";
  fs::create_directories(dir);
  const std::string earlier = "{\"track\":\"sys\",\"seq\":0,\"bytes\":2,\"ts\":1}\n";
  test::write_bytes(dir / "manifest.jsonl", Bytes(earlier.begin(), earlier.end()));
  touch(dir / "seg-00000000.pcm");
  SegmentedWal wal = open_or_die(tmp.path(), "sys");

  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit tight = was;
  // The limit is the existing manifest's size plus ten. The 6-byte segment fits under it, but the
  // new manifest line is longer than ten bytes and is cut short.
  tight.rlim_cur = earlier.size() + 10;  // room for the segment, not the line
  // Ignoring SIGXFSZ lets the oversized write return an error instead of killing the process.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto info = wal.append_segment(pcm_of(6));
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(info.ok()) << info.error();  // the segment stands without its line
  EXPECT_EQ(read_bytes(dir / "manifest.jsonl"), Bytes(earlier.begin(), earlier.end()));

  ASSERT_TRUE(wal.append_segment(pcm_of(2)).ok());
  const auto lines = read_lines(dir / "manifest.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  // Seq 2 follows the touched segment 0 and the unlisted segment 1.
  EXPECT_TRUE(lines[1].starts_with("{\"track\":\"sys\",\"seq\":2,\"bytes\":2,\"ts\":")) << lines[1];
}

// The directory name holds a byte that is not valid UTF-8. The reported path carries replacement
// bytes in its place, while the file on disk uses the real name.
TEST(SegmentedWalAppend, PathTextReplacesInvalidUtf8) {
  TempDir tmp;
  const fs::path odd = tmp.path() / "bad\xff" "dir";
  SegmentedWal wal = open_or_die(odd, "sys");
  auto info = wal.append_segment(pcm_of(2));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->path, tmp.path().string() + "/bad\xEF\xBF\xBD" "dir/sys/seg-00000000.pcm");
  EXPECT_TRUE(fs::exists(odd / "sys" / "seg-00000000.pcm"));
}

}  // namespace
}  // namespace vorn::audio

// What the decoders see of a file through file_input.h: only regular files
// open, and a file that shrinks or cannot be read looks cut off, never
// stalls or crashes the read.
#include "ocr/image/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn::ocr::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes 0, 1, ..., 250, 0, 1, ...: every position tells where it was read.
std::string counting(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

bool counts_from(const Bytes& got, std::size_t offset) {
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != (offset + i) % 251) return false;
  return true;
}

TEST(OpenInput, OpensARegularFileWithItsSize) {
  test::TempDir dir;
  auto opened = open_input(dir.write("a.bin", counting(1000)));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->size, 1000u);
  EXPECT_GE(opened->fd.get(), 0);
}

TEST(OpenInput, RefusesWhatIsNotARegularFileOrCannotBeOpened) {
  test::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path, error;
  };
  const std::vector<Case> cases = {
      {dir.file("missing"), "No such file or directory"},
      {dir.file("missing/below"), "No such file or directory"},
      {dir.file("dir"), "不是普通文件"},
      {dir.file("fifo"), "不是普通文件"},  // opened without waiting for a writer
      {"/dev/null", "不是普通文件"},
  };
  for (const Case& c : cases) {
    auto opened = open_input(c.path);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error(), c.error) << c.path;
    auto stream = open_stream(c.path);
    ASSERT_FALSE(stream.ok()) << c.path;
    EXPECT_EQ(stream.error(), c.error) << c.path;
  }
}

TEST(FileReader, ReadsAcrossItsBufferFromAnyOffset) {
  test::TempDir dir;
  auto opened = open_input(dir.write("a.bin", counting(200000)));
  ASSERT_TRUE(opened.ok()) << opened.error();
  FileReader reader(opened->fd.get(), 7);
  Bytes got(150000);
  ASSERT_TRUE(reader.read(got.data(), got.size()));
  EXPECT_TRUE(counts_from(got, 7));
  reader.skip(10);            // inside the buffered bytes
  reader.skip(40000);         // past them
  got.resize(100);
  ASSERT_TRUE(reader.read(got.data(), got.size()));
  EXPECT_TRUE(counts_from(got, 7 + 150000 + 10 + 40000));
  EXPECT_FALSE(reader.at_end());
}

TEST(FileReader, EndOfFileGivesAShortReadAndStaysTheEnd) {
  test::TempDir dir;
  auto opened = open_input(dir.write("a.bin", counting(100)));
  ASSERT_TRUE(opened.ok()) << opened.error();
  FileReader reader(opened->fd.get(), 90);
  Bytes got(20, 0xEE);
  EXPECT_EQ(reader.read_some(got.data(), got.size()), 10u);
  EXPECT_TRUE(counts_from(Bytes(got.begin(), got.begin() + 10), 90));
  EXPECT_TRUE(reader.at_end());
  EXPECT_FALSE(reader.read(got.data(), 1));
  EXPECT_EQ(reader.read_some(got.data(), 5), 0u);

  FileReader past(opened->fd.get(), 0);
  past.skip(1000);  // beyond the end
  EXPECT_TRUE(past.at_end());
  EXPECT_FALSE(past.read(got.data(), 1));
}

// Another process cuts the file while it is read: what was buffered is
// given out, then the reads come up short.
TEST(FileReader, FileThatShrinksWhileReadLooksCutOff) {
  test::TempDir dir;
  const std::string path = dir.write("a.bin", counting(300000));
  auto opened = open_input(path);
  ASSERT_TRUE(opened.ok()) << opened.error();
  FileReader reader(opened->fd.get(), 0);
  Bytes got(1000);
  ASSERT_TRUE(reader.read(got.data(), got.size()));
  ASSERT_EQ(::truncate(path.c_str(), 70000), 0);
  Bytes rest(300000 - 1000);
  const std::size_t n = reader.read_some(rest.data(), rest.size());
  EXPECT_EQ(n, 70000u - 1000u);
  rest.resize(n);
  EXPECT_TRUE(counts_from(rest, 1000));
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(opened->size, 300000u);  // the size at opening stays what it was
}

// A descriptor that fails every read (no seam makes pread come up short
// otherwise: a regular file's reads are short only at its end).
TEST(FileReader, FailingReadsLookLikeTheEnd) {
  test::TempDir dir;
  struct Case {
    const char* name;
    int fd;
  };
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int directory = ::open(dir.file("").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  const int write_only = ::open(dir.write("w.bin", counting(10)).c_str(), O_WRONLY);
  ASSERT_GE(write_only, 0);
  const Case cases[] = {{"a pipe (no pread)", pipe_fds[0]}, {"a directory", directory},
                        {"a write-only descriptor", write_only}, {"a closed descriptor", -1}};
  for (const Case& c : cases) {
    FileReader reader(c.fd, 0);
    Bytes got(4);
    EXPECT_EQ(reader.read_some(got.data(), got.size()), 0u) << c.name;
    EXPECT_FALSE(reader.read(got.data(), got.size())) << c.name;
    EXPECT_TRUE(reader.at_end()) << c.name;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(directory);
  ::close(write_only);
}

}  // namespace
}  // namespace vorn::ocr::decode

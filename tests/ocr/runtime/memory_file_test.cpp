// What a caller sees of a MemoryFile: a path that opens the file, contents
// as written through any descriptor, and an error instead of stale bytes
// once the file is gone.
#include "ocr/runtime/memory_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace vorn::ocr {
namespace {

// Writes `text` through a descriptor of its own, opened with `flags`.
void write_through_path(const std::string& path, const std::string& text, int flags) {
  const int fd = ::open(path.c_str(), flags);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST(MemoryFile, StartsEmptyAndHoldsWhatAnyDescriptorWrote) {
  auto file = MemoryFile::create();
  ASSERT_TRUE(file);
  auto empty = file->contents();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");

  write_through_path(file->path(), "first", O_WRONLY);
  write_through_path(file->path(), " second", O_WRONLY | O_APPEND);
  auto both = file->contents();
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ(*both, "first second");
}

TEST(MemoryFile, ContentsFollowAFileThatShrinks) {
  auto file = MemoryFile::create();
  ASSERT_TRUE(file);
  write_through_path(file->path(), std::string(100000, 'x'), O_WRONLY);
  ASSERT_EQ(::truncate(file->path().c_str(), 3), 0);
  auto got = file->contents();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "xxx");
}

TEST(MemoryFile, TwoFilesAreSeparate) {
  auto a = MemoryFile::create();
  auto b = MemoryFile::create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  write_through_path(a->path(), "a", O_WRONLY);
  EXPECT_EQ(*b->contents(), "");
  EXPECT_EQ(*a->contents(), "a");
}

TEST(MemoryFile, MovedFileKeepsItsPathAndContents) {
  auto file = MemoryFile::create();
  ASSERT_TRUE(file);
  write_through_path(file->path(), "kept", O_WRONLY);
  const std::string path = file->path();
  MemoryFile moved = std::move(*file);
  EXPECT_EQ(moved.path(), path);
  auto got = moved.contents();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "kept");
}

// Once the MemoryFile is gone its path opens nothing (no descriptor is
// opened meanwhile, so its number is not taken again).
TEST(MemoryFile, PathOpensNothingOnceTheFileIsGone) {
  std::string path;
  {
    auto file = MemoryFile::create();
    ASSERT_TRUE(file);
    write_through_path(file->path(), "gone", O_WRONLY);
    path = file->path();
  }
  EXPECT_LT(::open(path.c_str(), O_RDONLY), 0);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace vorn::ocr

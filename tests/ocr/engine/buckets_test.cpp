/*
 * Tests width_bucket, which maps a crop's size to one of six widths (320, 480, 640, 960, 1600,
 * 3200). It also tests order_by_width_bucket, which stably reorders a list of crop indices by
 * bucket, and the helper index_sequence. Each bucket case goes through both overloads, LineCrop
 * and CropSize, so the two must agree.
 */
#include "ocr/engine/buckets.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::ocr {
namespace {

LineCrop sized(std::uint32_t w, std::uint32_t h) {
  LineCrop crop;
  crop.width = w;
  crop.height = h;
  return crop;  // width_bucket reads only the size
}

std::vector<CropSize> sizes_of(const std::vector<LineCrop>& crops) {
  std::vector<CropSize> sizes;
  for (const LineCrop& c : crops) sizes.push_back(CropSize{c.width, c.height});
  return sizes;
}

TEST(WidthBucketTest, CropGoesToTheSmallestBucketThatHoldsIt) {
  struct Case {
    std::uint32_t w, h, bucket;
  };
  // The expectations fit scaling the width to a height of 48 first. For example, 100 x 10 becomes
  // 480 and lands in 480, 4000 x 1 goes past every bucket and takes 3200, and a zero width or
  // height gives 320.
  const std::vector<Case> cases = {
      {320, 48, 320},  {321, 48, 480},  {480, 48, 480},   {481, 48, 640},   {640, 48, 640},
      {960, 48, 960},  {961, 48, 1600}, {1600, 48, 1600}, {1601, 48, 3200}, {5000, 48, 3200},
      {10, 48, 320},   {5, 0, 320},     {0, 0, 320},      {0, 7, 320},      {100, 10, 480},
      {4000, 400, 480}, {4000, 1, 3200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(width_bucket(sized(c.w, c.h)), c.bucket) << c.w << " x " << c.h;
    EXPECT_EQ(width_bucket(CropSize{c.w, c.h}), c.bucket) << c.w << " x " << c.h;
  }
}

TEST(WidthBucketTest, IndexSequenceCountsFromZero) {
  EXPECT_TRUE(index_sequence(0).empty());
  EXPECT_EQ(index_sequence(4), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(WidthBucketTest, OrderGroupsBucketsAscendingAndKeepsIndexOrderInside) {
  // Short lists use insertion, long ones the merge sort; both are stable.
  for (std::size_t n : {5u, 20u, 21u, 57u}) {
    std::vector<LineCrop> crops;
    // Widths of 300 + (i * 677) % 3500 run from 300 to 3799, so every bucket gets crops and equal
    // buckets turn up out of index order.
    for (std::size_t i = 0; i < n; ++i) crops.push_back(sized(static_cast<std::uint32_t>(300 + (i * 677) % 3500), 48));
    std::vector<std::size_t> order = index_sequence(n);
    order_by_width_bucket(order, sizes_of(crops));
    std::vector<std::size_t> expected = index_sequence(n);
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
      return width_bucket(crops[a]) < width_bucket(crops[b]);
    });
    EXPECT_EQ(order, expected) << n;
  }
}

TEST(WidthBucketTest, OrderingASubsetSortsOnlyThoseIndices) {
  // The buckets are 1600, 320, 480 and 320. Sorting only 0, 2 and 3 gives 3 (320), 2 (480) and 0
  // (1600), and index 1 is never added.
  const std::vector<LineCrop> crops = {sized(2000, 48), sized(100, 48), sized(400, 48), sized(100, 48)};
  std::vector<std::size_t> weak = {0, 2, 3};
  order_by_width_bucket(weak, sizes_of(crops));
  EXPECT_EQ(weak, (std::vector<std::size_t>{3, 2, 0}));
}

}  // namespace
}  // namespace vorn::ocr

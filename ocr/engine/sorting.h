// The engine's stable sort for comparators that need not be strict weak
// orderings: insertion for up to 20 items, a bottom-up merge sort above
// that. `before(later, earlier)` decides whether an item moves ahead of one
// that came before it; items move only when it answers true, so equal items
// keep their order.
//
// The reading-order comparator is not transitive, and confidences may be
// NaN: unlike std::stable_sort this is then still memory-safe, well defined
// and the same on every platform. For up to 20 items the result is exactly
// that of the insertion procedure: each item is compared only with the
// items it passes and the one that stops it.
//
// Under a comparator that is a strict weak ordering on every value reaching
// it, every stable sort gives the same order. geom.cpp's point and corner
// sorts are such (detection makes finite coordinates) and use
// std::stable_sort: on a region of a whole page it is a third faster.
//
// Threading: sorts the caller's vector in place; no shared state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vorn::ocr {

template <class T, class Before>
void stable_order(std::vector<T>& items, Before before) {
  const std::size_t n = items.size();
  if (n < 2) return;
  if (n <= 20) {
    for (std::size_t i = 1; i < n; ++i) {
      T item = std::move(items[i]);
      std::size_t slot = i;
      while (slot > 0 && before(item, items[slot - 1])) {
        items[slot] = std::move(items[slot - 1]);
        --slot;
      }
      items[slot] = std::move(item);
    }
    return;
  }
  std::vector<T> buf(n);
  std::vector<T>* src = &items;
  std::vector<T>* dst = &buf;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, o = lo;
      while (i < mid && j < hi) {
        (*dst)[o++] = before((*src)[j], (*src)[i]) ? std::move((*src)[j++]) : std::move((*src)[i++]);
      }
      while (i < mid) (*dst)[o++] = std::move((*src)[i++]);
      while (j < hi) (*dst)[o++] = std::move((*src)[j++]);
    }
    std::swap(src, dst);
  }
  if (src != &items) items.swap(*src);
}

}  // namespace vorn::ocr

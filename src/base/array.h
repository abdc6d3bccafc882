// Small dense arrays with run-time extents, 0-based, first index varying slowest.
#pragma once
#include <cstddef>
#include <vector>

namespace base {

// Row-major storage in one vector: in a 2 x 3 array, (1, 2) is element 1 * 3 + 2 = 5. Indices are
// not checked.
template <class T>
struct Array2 {
  int n1 = 0, n2 = 0;
  std::vector<T> data;
  Array2() = default;
  Array2(int a, int b, T v = T{}) { resize(a, b, v); }
  // Discards the old contents and sets every element to v; a negative extent counts as 0. Pointers
  // from row() are no longer valid afterwards.
  void resize(int a, int b, T v = T{}) {
    n1 = a > 0 ? a : 0;
    n2 = b > 0 ? b : 0;
    data.assign(static_cast<size_t>(n1) * n2, v);
  }
  bool empty() const { return data.empty(); }
  T& operator()(int i, int j) { return data[static_cast<size_t>(i) * n2 + j]; }
  const T& operator()(int i, int j) const { return data[static_cast<size_t>(i) * n2 + j]; }
  // The n2 elements of row i lie next to each other from here on.
  T* row(int i) { return data.data() + static_cast<size_t>(i) * n2; }
  const T* row(int i) const { return data.data() + static_cast<size_t>(i) * n2; }
  bool operator==(const Array2&) const = default;
};

// The same layout with one more index: in a 2 x 3 x 4 array, (1, 2, 3) is element (1 * 3 + 2) * 4
// + 3 = 23.
template <class T>
struct Array3 {
  int n1 = 0, n2 = 0, n3 = 0;
  std::vector<T> data;
  Array3() = default;
  Array3(int a, int b, int c, T v = T{}) { resize(a, b, c, v); }
  void resize(int a, int b, int c, T v = T{}) {
    n1 = a > 0 ? a : 0;
    n2 = b > 0 ? b : 0;
    n3 = c > 0 ? c : 0;
    data.assign(static_cast<size_t>(n1) * n2 * n3, v);
  }
  bool empty() const { return data.empty(); }
  T& operator()(int i, int j, int k) { return data[(static_cast<size_t>(i) * n2 + j) * n3 + k]; }
  const T& operator()(int i, int j, int k) const {
    return data[(static_cast<size_t>(i) * n2 + j) * n3 + k];
  }
  // Compares the extents as well as the data, so a 2 x 3 x 4 array differs from a 4 x 3 x 2 one
  // with equal elements.
  bool operator==(const Array3&) const = default;
};

}  // namespace base

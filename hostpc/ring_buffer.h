// A first-in, first-out queue of at most N items held in place, as a
// device's buffer is (the keyboard's keys, the MPU-401's bytes for the
// processor to read): an item that finds it full is dropped.
#pragma once

#include <cstddef>

namespace hostpc {

template <typename T, size_t N>
class RingBuffer {
 public:
  bool empty() const { return count_ == 0; }
  // False, the item dropped, when the buffer is full.
  bool push(T item) {
    if (count_ == N) return false;
    items_[(head_ + count_) % N] = item;
    ++count_;
    return true;
  }
  // The oldest item, taken out (the buffer is not empty).
  T pop() {
    const T item = items_[head_];
    head_ = (head_ + 1) % N;
    --count_;
    return item;
  }
  void clear() { count_ = 0; }

 private:
  T items_[N] = {};
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace hostpc

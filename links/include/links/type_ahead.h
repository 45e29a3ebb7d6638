// The bounded receive buffer of a link: what a serial driver's receive
// buffer is to a DOS door.  It keeps the last kTypeAheadBytes received bytes
// in arrival order: a byte that arrives when it is full pushes out the
// oldest (an overrun), so no caller can make the door hold more whatever
// arrives, and the key typed after a flood is never the one lost.
#pragma once

#include <cstddef>

constexpr std::size_t kTypeAheadBytes = 4096;

class TypeAhead {
 public:
  bool Empty() const { return size_ == 0; }
  // Keeps the bytes, dropping the oldest ones past kTypeAheadBytes.
  void Append(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (size_ == kTypeAheadBytes) {
        head_ = (head_ + 1) % kTypeAheadBytes;
        --size_;
      }
      bytes_[(head_ + size_++) % kTypeAheadBytes] = data[i];
    }
  }
  // The oldest byte, 0-255, or -1 when empty.
  int Take() {
    if (size_ == 0) return -1;
    const int byte = static_cast<unsigned char>(bytes_[head_]);
    head_ = (head_ + 1) % kTypeAheadBytes;
    --size_;
    return byte;
  }
  void Clear() { head_ = size_ = 0; }

 private:
  char bytes_[kTypeAheadBytes] = {};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

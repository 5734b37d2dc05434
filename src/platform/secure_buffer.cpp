/*
 * Holds the bytes in one heap block whose capacity starts at 64 and doubles as needed; append and
 * resize both grow it through reserve. Bytes from size_ up to capacity_ are kept zero, so resize
 * can grow within the block without filling anything.
 */
#include "platform/secure_buffer.hpp"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace platform {

void wipe(void* bytes, std::size_t n) {
  if (n > 0) sodium_memzero(bytes, n);
}

SecureBuffer::SecureBuffer(std::size_t size) { resize(size); }

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  // Without this check a self-move would wipe and free the very block it is meant to keep.
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecureBuffer::~SecureBuffer() { clear(); }

void SecureBuffer::clear() {
  if (data_ != nullptr) {
    wipe(data_, capacity_);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void SecureBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // From empty, a request for 100 bytes tries 64, then settles on 128.
  std::size_t cap = capacity_ == 0 ? 64 : capacity_;
  while (cap < n) cap *= 2;
  auto* fresh = static_cast<unsigned char*>(::operator new(cap));
  std::memset(fresh, 0, cap);
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  if (data_ != nullptr) {
    wipe(data_, capacity_);
    ::operator delete(data_);
  }
  data_ = fresh;
  capacity_ = cap;
}

void SecureBuffer::append(const void* bytes, std::size_t n) {
  reserve(size_ + n);
  if (n > 0) std::memcpy(data_ + size_, bytes, n);
  size_ += n;
}

void SecureBuffer::resize(std::size_t n) {
  reserve(n);
  // The dropped tail is zeroed now because a later resize may expose it again without writing to
  // it.
  if (n < size_) wipe(data_ + n, size_ - n);
  size_ = n;
}

}  // namespace platform

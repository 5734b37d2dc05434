// A growable byte buffer for secrets: every buffer it lets go of, on growth or
// destruction, is overwritten with zeros first.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(std::size_t size);  // zero-filled
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  ~SecureBuffer();

  void append(const void* bytes, std::size_t n);
  void resize(std::size_t n);  // new bytes are zero
  void clear();                // wipes and releases

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  void reserve(std::size_t n);
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites bytes with zeros in a way the compiler may not elide.
void wipe(void* bytes, std::size_t n);

}  // namespace platform

#include "ferrule/ferrobase/binary/src/shared_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>

namespace ferrule::ferrobase::binary {
namespace {

[[noreturn]] void stop_program(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::terminate();
}

}  // namespace

SharedBytes::SharedBytes(Bytes bytes) {
  size_ = bytes.size();
  buffer_ = std::make_shared<const Bytes>(std::move(bytes));
}

SharedBytes SharedBytes::copy_of(ByteView bytes) { return SharedBytes(Bytes(bytes.begin(), bytes.end())); }

SharedBytes SharedBytes::share(std::shared_ptr<const Bytes> buffer, std::size_t offset, std::size_t size) {
  const auto total = buffer ? buffer->size() : 0;
  if (offset > total || size > total - offset) stop_program("shared range is out of bounds");
  if (size == 0) return SharedBytes();
  return SharedBytes(std::move(buffer), offset, size);
}

SharedBytes SharedBytes::slice(std::size_t offset, std::size_t length) const {
  if (offset > size_ || length > size_ - offset) stop_program("slice range is out of bounds");
  if (length == 0) return SharedBytes();
  return SharedBytes(buffer_, offset_ + offset, length);
}

bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept { return a == b.span(); }

bool operator==(const SharedBytes& a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

SharedBytes shared_bytes_of(const SharedBytes& buffer, ByteView slice) {
  if (slice.empty()) return SharedBytes();
  // Compare addresses as integers: comparing pointers into unrelated objects
  // with < is unspecified.
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const auto end = begin + buffer.size();
  const auto first = reinterpret_cast<std::uintptr_t>(slice.data());
  if (buffer.empty() || first < begin || first > end || slice.size() > end - first) {
    stop_program("slice is not within the backing buffer");
  }
  return SharedBytes(buffer.buffer_, buffer.offset_ + (first - begin), slice.size());
}

}  // namespace ferrule::ferrobase::binary

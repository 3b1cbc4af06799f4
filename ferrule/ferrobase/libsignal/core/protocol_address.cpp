#include "ferrule/ferrobase/libsignal/core/protocol_address.h"
#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/utf8.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ferrule::ferrobase::libsignal::core {
namespace {

using ferrule::ferrobase::support::is_valid_utf8;

[[noreturn]] void stop(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

}  // namespace

void AddressBuilder::push_str(std::string_view fragment) {
  if (on_heap_) {
    heap_.append(fragment);
    return;
  }
  const std::size_t new_len = inline_len_ + fragment.size();
  if (new_len <= kInlineCapacity) {
    std::memcpy(inline_.data() + inline_len_, fragment.data(), fragment.size());
    inline_len_ = static_cast<std::uint8_t>(new_len);
    return;
  }
  const std::string_view current(inline_.data(), inline_len_);
  if (!is_valid_utf8(current)) stop("address is built from whole str fragments");
  std::string moved;
  moved.reserve(new_len);
  moved.append(current);
  moved.append(fragment);
  heap_ = std::move(moved);
  on_heap_ = true;
  inline_len_ = 0;
}

void AddressBuilder::clear() noexcept {
  if (on_heap_) {
    heap_.clear();
    return;
  }
  inline_len_ = 0;
}

std::string_view AddressBuilder::view() const noexcept {
  if (on_heap_) return heap_;
  if (inline_len_ > kInlineCapacity) stop("index out of range for the inline address text");
  return {inline_.data(), inline_len_};
}

ProtocolAddress::ProtocolAddress() { buf_.push_str(".0"); }

ProtocolAddress::ProtocolAddress(std::string_view name, DeviceId device_id) : device_id_(device_id) {
  buf_.push_str(name);
  name_len_ = name.size();
  set_device_suffix();
}

void ProtocolAddress::set_device_suffix() {
  if (device_id_ == 0) {
    buf_.push_str(".0");
    return;
  }
  char digits[16];
  digits[0] = '.';
  const auto res = std::to_chars(digits + 1, digits + sizeof(digits), device_id_);
  buf_.push_str(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
}

void ProtocolAddress::rewrite(std::string_view user, std::uint16_t jid_device, std::string_view domain) {
  buf_.clear();
  buf_.push_str(user);
  if (jid_device != 0) {
    char digits[8];
    digits[0] = ':';
    const auto res = std::to_chars(digits + 1, digits + sizeof(digits), jid_device);
    buf_.push_str(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
  }
  buf_.push_str("@");
  buf_.push_str(domain);
  name_len_ = buf_.size();
  device_id_ = 0;
  set_device_suffix();
}

std::string ProtocolAddress::padded(std::size_t width, char fill, char align) const {
  const std::string_view t = text();
  if (t.size() >= width) return std::string(t);
  const std::size_t pad = width - t.size();
  std::size_t left = 0;
  if (align == '>') left = pad;
  if (align == '^') left = pad / 2;
  std::string out(left, fill);
  out.append(t);
  out.append(pad - left, fill);
  return out;
}

std::string ProtocolAddress::debug(bool pretty) const {
  using ferrule::ferrobase::support::debug_number;
  return ferrule::ferrobase::support::DebugStruct("ProtocolAddress", pretty)
      .field("buf", ferrule::ferrobase::support::debug_quoted(buf_.view()))
      .field("name_len", debug_number(name_len_))
      .field("device_id", ferrule::ferrobase::support::debug_tuple("DeviceId", debug_number(device_id_), pretty))
      .finish();
}

}  // namespace ferrule::ferrobase::libsignal::core

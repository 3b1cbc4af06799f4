// protocol_address.h - the Signal address of one device: a name and a
// device id, kept as one short text ("name.device") that needs no heap
// allocation up to 47 bytes and can be rewritten in place for the next
// device of a loop.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_PROTOCOL_ADDRESS_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_PROTOCOL_ADDRESS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::libsignal::core {

/// Device number of a Signal address; displays as its decimal number.
using DeviceId = std::uint32_t;

/// A growable UTF-8 text kept inline up to 47 bytes, on the heap beyond.
/// Once on the heap it stays there: clear() keeps the allocation.
class AddressBuilder {
 public:
  static constexpr std::size_t kInlineCapacity = 47;

  /// Appends a whole UTF-8 fragment.
  void push_str(std::string_view fragment);
  /// Sets the length to 0 in either representation.
  void clear() noexcept;
  [[nodiscard]] std::string_view view() const noexcept;
  [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
  [[nodiscard]] bool is_on_heap() const noexcept { return on_heap_; }
  /// Address of the heap buffer (null while inline); lets tests see reuse.
  [[nodiscard]] const char* heap_data() const noexcept { return on_heap_ ? heap_.data() : nullptr; }

 private:
  std::array<char, kInlineCapacity> inline_{};
  std::uint8_t inline_len_ = 0;
  bool on_heap_ = false;
  std::string heap_;
};

/// The Signal address of one device: `name` followed by "." and `device_id`.
class ProtocolAddress {
 public:
  /// An address whose name is empty and device id 0 (text ".0").
  ProtocolAddress();
  /// An address from a name and a device id.
  ProtocolAddress(std::string_view name, DeviceId device_id);

  /// Rewrites this address in place: name = user[":" device]"@"domain, device id 0.
  /// `jid_device` 0 leaves the ":device" part out. Reuses the buffer.
  void rewrite(std::string_view user, std::uint16_t jid_device, std::string_view domain);

  [[nodiscard]] std::string_view name() const noexcept { return buf_.view().substr(0, name_len_); }
  [[nodiscard]] DeviceId device_id() const noexcept { return device_id_; }
  /// The whole text: name, full stop, device id.
  [[nodiscard]] std::string_view text() const noexcept { return buf_.view(); }
  /// Text padded to `width` with `fill`; align is '<', '>' or '^' (default left).
  [[nodiscard]] std::string padded(std::size_t width, char fill = ' ', char align = '<') const;
  [[nodiscard]] const AddressBuilder& builder() const noexcept { return buf_; }
  /// ProtocolAddress { buf: "name.7", name_len: 4, device_id: DeviceId(7) }:
  /// the buffer as the text it holds, then how much of it is the name.
  [[nodiscard]] std::string debug(bool pretty = false) const;

  friend bool operator==(const ProtocolAddress& a, const ProtocolAddress& b) noexcept {
    return a.text() == b.text() && a.name_len_ == b.name_len_;
  }

 private:
  void set_device_suffix();

  AddressBuilder buf_;
  std::size_t name_len_ = 0;
  DeviceId device_id_ = 0;
};

}  // namespace ferrule::ferrobase::libsignal::core

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_PROTOCOL_ADDRESS_H

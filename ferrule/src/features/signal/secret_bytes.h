// secret_bytes.h - a byte buffer for decrypted plaintexts and call keys:
// move-only, and overwritten with zeros over its whole capacity before its
// memory is released (when destroyed, assigned over or cleared).
//
//   SecretBytes plaintext(std::move(decrypted));   // takes the buffer, no copy
//   use(plaintext.view());
#ifndef FERRULE_SRC_FEATURES_SIGNAL_SECRET_BYTES_H
#define FERRULE_SRC_FEATURES_SIGNAL_SECRET_BYTES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ferrule::features::signal {

class SecretBytes {
 public:
  SecretBytes() = default;
  /// Takes `bytes`' buffer over (no copy): from now on it is wiped on release.
  explicit SecretBytes(std::vector<std::uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { clear(); }

  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return bytes_; }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  [[nodiscard]] std::size_t capacity() const noexcept { return bytes_.capacity(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data(); }
  /// Shortens the content to `size` bytes; the cut bytes are wiped at once.
  void truncate(std::size_t size) noexcept;
  /// Wipes the whole capacity and releases the memory.
  void clear() noexcept;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ferrule::features::signal

#endif  // FERRULE_SRC_FEATURES_SIGNAL_SECRET_BYTES_H

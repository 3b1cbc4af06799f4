// io_error.h - I/O errors with a kind and a display text, and the helpers
// that make the connect paths' combined errors.
#ifndef SRC_TRANSPORT_IO_ERROR_H
#define SRC_TRANSPORT_IO_ERROR_H

#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace orvo::transport {

/// An I/O error: its kind (for classification) and its display text.
struct IoError {
  std::error_code kind;
  std::string text;

  /// The display text.
  [[nodiscard]] std::string message() const { return text; }
};

/// An I/O error from a system or library error code; its text is the code's.
[[nodiscard]] IoError io_error_of(std::error_code code);

/// The error of a connection run in which no address answered: kind `kind`,
/// text "no address answered: " and the failure texts joined by "; ", or
/// "the host resolved to no address" when there were none.
[[nodiscard]] IoError no_answer_error(std::span<const std::string> failures, std::error_code kind);

/// An error of the general kind "other" whose text is `message`.
[[nodiscard]] IoError proxy_error(std::string message);

/// Whether `error` is of the general kind "other" (made by proxy_error).
[[nodiscard]] bool is_other(const IoError& error) noexcept;

/// Reorders addresses so that IPv4 and IPv6 alternate, starting with the
/// family of the first and keeping the order within each family (RFC 8305).
template <class Address, class IsV6>
[[nodiscard]] std::vector<Address> interleave_families(const std::vector<Address>& addresses, IsV6 is_v6) {
  std::vector<const Address*> v4;
  std::vector<const Address*> v6;
  for (const auto& a : addresses) (is_v6(a) ? v6 : v4).push_back(&a);
  std::vector<Address> out;
  out.reserve(addresses.size());
  bool want_v6 = !addresses.empty() && is_v6(addresses.front());
  std::size_t i4 = 0;
  std::size_t i6 = 0;
  while (i4 < v4.size() || i6 < v6.size()) {
    const bool take_v6 = want_v6 ? i6 < v6.size() : i4 >= v4.size();
    out.push_back(take_v6 ? *v6[i6++] : *v4[i4++]);
    want_v6 = !take_v6;
  }
  return out;
}

}  // namespace orvo::transport

#endif  // SRC_TRANSPORT_IO_ERROR_H

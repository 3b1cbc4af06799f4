// address_order.h - the order in which the direct transport tries the
// addresses a host resolved to.
#ifndef SRC_TRANSPORT_ADDRESS_ORDER_H
#define SRC_TRANSPORT_ADDRESS_ORDER_H

#include <cstddef>
#include <vector>

namespace orvo::transport {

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

#endif  // SRC_TRANSPORT_ADDRESS_ORDER_H

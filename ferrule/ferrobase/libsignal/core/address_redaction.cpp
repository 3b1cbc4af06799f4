#include "ferrule/ferrobase/libsignal/core/address_redaction.h"

#include <array>
#include <cstdio>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::libsignal::core {

std::string redacted(const ProtocolAddress& address) {
  std::array<char, 17> digits{};
  std::snprintf(digits.data(), digits.size(), "%016llx",
                static_cast<unsigned long long>(binary::jid::log_pseudonym(address.name())));
  return "addr#" + std::string(digits.data(), 16);
}

}  // namespace ferrule::ferrobase::libsignal::core

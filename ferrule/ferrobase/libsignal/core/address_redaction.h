// address_redaction.h - the form in which log lines show a Signal address:
// "addr#" and 16 lower-case hexadecimal digits of the process's keyed
// pseudonym of the address's name. The device id is not part of it, so all
// devices of one account share the text; it is stable within one run and
// differs in the next.
//
//   log->warn("no session with {}", core::redacted(address));  // "no session with addr#0f1e2d3c4b5a6978"
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_ADDRESS_REDACTION_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_ADDRESS_REDACTION_H

#include <string>

#include "ferrule/ferrobase/libsignal/core/protocol_address.h"

namespace ferrule::ferrobase::libsignal::core {

/// "addr#" and the 16-digit pseudonym of `address.name()` (21 characters).
[[nodiscard]] std::string redacted(const ProtocolAddress& address);

}  // namespace ferrule::ferrobase::libsignal::core

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_ADDRESS_REDACTION_H

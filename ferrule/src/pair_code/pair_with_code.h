// pair_with_code.h - asking the server for a pairing code: check the phone
// number, choose the code, wrap a fresh ephemeral key under it (on the
// blocking pool), send companion_hello, keep the outstanding request for
// 180 s and publish the code to show.
//
//   auto code = co_await pair_with_code(client, slot, {.phone_number = "+1 555 123 0001"});
//   if (code) ... the PairingCode event carries it too ...
//
// The code and the phone number are secrets in the logs: log lines show
// only their redacted forms (phone_number.h). Logs under "ferrule::pair_code".
#ifndef FERRULE_SRC_PAIR_CODE_PAIR_WITH_CODE_H
#define FERRULE_SRC_PAIR_CODE_PAIR_WITH_CODE_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/pair_code/companion_display.h"
#include "ferrule/src/pair_code/pair_code_request_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::pair_code {

class PairCodeSlot;

struct PairCodeOptions {
  /// The account's phone number as the user typed it.
  std::string phone_number;
  /// A code chosen by the caller instead of a generated one.
  std::optional<std::string> custom_code;
  /// The display text for the phone's list of linked devices.
  std::optional<std::string> platform_display;
  bool show_push_notification = false;
  /// The companion platform kind; kNoPlatformKind: none.
  std::uint8_t platform_kind = kNoPlatformKind;
};

/// How long the server has to answer companion_hello.
inline constexpr std::chrono::seconds kHelloTimeout{30};

/// Requests a pairing code for `options`; gives the code to show. Fails
/// with the PairCodeError of the phone number, the custom code, an
/// outstanding code (CodeAlreadyOutstanding) or a request replaced meanwhile
/// (Cancelled), or with the IqError of companion_hello. Every failure but
/// those two publishes PairCodeFailed when no other request is outstanding.
/// Needs the client's runtime, clock and device record.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<std::string, PairCodeRequestError>> pair_with_code(
    std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<PairCodeSlot> slot, PairCodeOptions options);

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_PAIR_WITH_CODE_H

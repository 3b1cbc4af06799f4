// link_code_notification.h - the server's notifications of type
// "link_code_companion_reg", which report the phone's progress with a
// pairing code:
//
//   stage "primary_hello": the user typed the code on the phone. Checked
//     against the outstanding request (same pairing ref, not expired, fewer
//     than three hellos so far); then the request's hello count goes up and
//     the completion (companion_finish) and the 60-second pair-success watch
//     start as tasks of their own.
//   stage "refresh_code": the server wants a new code. The matching request
//     goes back to Idle and PairCodeRefreshRequired is published.
//
// Every malformed or stale notification ends with one warning and changes
// nothing. Logs under "ferrule::pair_code"; never logs the code or keys.
#ifndef FERRULE_SRC_PAIR_CODE_LINK_CODE_NOTIFICATION_H
#define FERRULE_SRC_PAIR_CODE_LINK_CODE_NOTIFICATION_H

#include <cstdint>
#include <memory>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::pair_code {

/// The notification type this module handles.
inline constexpr std::string_view kLinkCodeNotificationType = "link_code_companion_reg";

/// What one notification came to.
enum class LinkCodeOutcome : std::uint8_t {
  /// Malformed, stale or for another request: nothing changed.
  Ignored,
  /// A primary_hello was accepted: stage 2 and the watch were started.
  Stage2Started,
  /// A refresh_code matched the outstanding request: it is gone.
  Refreshed,
};

/// Handles one link_code_companion_reg notification of `client` (its
/// pair-code slot; without one every notification is ignored).
/// `notification` must outlive the returned task; the started tasks copy
/// what they need.
[[nodiscard]] ferrule::ferrobase::support::Task<LinkCodeOutcome> handle_link_code_companion_reg(
    std::shared_ptr<ferrule::client::Client> client, const ferrule::ferrobase::binary::Node& notification);

/// The <notification> handler of a client that has no general notification
/// handler: it takes the link_code_companion_reg notifications and reports
/// every other type as not recognised (the stanza is still acknowledged).
class LinkCodeNotificationHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "notification"; }
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_LINK_CODE_NOTIFICATION_H

// pair_device.h - the service's <iq><pair-device> of a device that is not
// linked yet: acknowledged, and its QR references shown one after another
// by a QR rotation kept in the client's QR rotation slot (a second
// pair-device stops the earlier rotation). Logs under "ferrule::pair".
#ifndef FERRULE_SRC_HANDLERS_IQ_PAIR_DEVICE_H
#define FERRULE_SRC_HANDLERS_IQ_PAIR_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::iq {

using ferrule::handlers::router::Node;
using ferrule::handlers::router::NodePtr;

/// The QR references of `pair_device`: its <ref> children whose content is
/// bytes of valid UTF-8, in order.
[[nodiscard]] std::vector<std::string> qr_references(const Node& pair_device);

/// Acknowledges `iq` and starts the QR rotation over the references of its
/// `pair_device` child.
[[nodiscard]] ferrule::ferrobase::support::Task<void> handle_pair_device(std::shared_ptr<ferrule::client::Client> client,
                                                                         NodePtr iq, const Node* pair_device);

}  // namespace ferrule::handlers::iq

#endif  // FERRULE_SRC_HANDLERS_IQ_PAIR_DEVICE_H

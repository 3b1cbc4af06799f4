// retry_signal.h - the Signal-state steps the retry handling shares: the
// client's Signal store adapter, a session read that treats every failure
// as no session, a session deletion, a durable flush, and the redacted form
// of an address for logs.
#ifndef FERRULE_SRC_RETRY_HANDLING_RETRY_SIGNAL_H
#define FERRULE_SRC_RETRY_HANDLING_RETRY_SIGNAL_H

#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/libsignal/core/protocol_address.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::client::signal_store {
class SignalStoreAdapter;
}  // namespace ferrule::client::signal_store

namespace ferrule::retry::handling {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::libsignal::core::ProtocolAddress;
using ferrule::ferrobase::libsignal::protocol::state::SessionRecord;

/// The client's Signal stores; null when it has no device record store or
/// no Signal cache.
[[nodiscard]] std::shared_ptr<ferrule::client::signal_store::SignalStoreAdapter> retry_signal_stores(
    const ferrule::client::Client& client);

/// The Signal address of a device.
[[nodiscard]] ProtocolAddress retry_address(const Jid& device);

/// The address with its name replaced by a keyed pseudonym, for logs.
[[nodiscard]] std::string redacted_address(const ProtocolAddress& address);

/// The session record of `address`; none when there is none or it cannot
/// be read.
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<SessionRecord>> load_session_quietly(
    std::shared_ptr<ferrule::client::signal_store::SignalStoreAdapter> stores, ProtocolAddress address);

/// Drops the session of `address` from the Signal cache (the store follows
/// at the next flush).
[[nodiscard]] ferrule::ferrobase::support::Task<void> delete_session(const ferrule::client::Client& client,
                                                                     const ProtocolAddress& address);

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_RETRY_SIGNAL_H

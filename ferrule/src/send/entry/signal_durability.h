// signal_durability.h - the Signal state a send advanced made durable
// before its stanza is written: a message whose ratchet step is lost after
// a crash would make the next message reuse its counter (and key), so the
// write waits for this.
//
//   ORVO_CO_TRY_VOID(co_await signal_state_durable(client));
#ifndef FERRULE_SRC_SEND_ENTRY_SIGNAL_DURABILITY_H
#define FERRULE_SRC_SEND_ENTRY_SIGNAL_DURABILITY_H

#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::send::entry {

/// Text of the failure while the offline drain could not commit.
inline constexpr const char* kDrainNotDurable =
    "the Signal state of the send could not be made durable: the offline drain batch was not committed";

/// During the offline drain: the drain's batch is committed with the Signal
/// state (the received messages it decrypted stay stored together with it);
/// otherwise the Signal cache is written to the store. The failure's text
/// (nothing may be written then).
[[nodiscard]] ferrule::ferrobase::support::Task<SendResult<void>> signal_state_durable(
    std::shared_ptr<ferrule::client::Client> client);

}  // namespace ferrule::send::entry

#endif  // FERRULE_SRC_SEND_ENTRY_SIGNAL_DURABILITY_H

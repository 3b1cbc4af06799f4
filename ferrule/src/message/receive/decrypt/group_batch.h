// group_batch.h - the group pass of one message: its "skmsg" children
// decrypted in stanza order with the sender key the sender distributed to
// the group. Every decryption with one sender-key name runs under that
// name's lock, chain advance and write-back included. Each failure ends in
// exactly one of: a retry receipt, an undecryptable event with a nack, a
// durability replay or a quiet drop.
//
//   co_await decrypt_group_batch(client, hooks, info, stanza, group_entries, loud);
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_GROUP_BATCH_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_GROUP_BATCH_H

#include <vector>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/interfaces.h"
#include "ferrule/src/message/receive/classify/classified_message.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"

namespace ferrule::message::receive::decrypt {

/// Decrypts one sender-key message of `name` through `store`: the record is
/// loaded, the message's chain found, its signature checked, its key
/// derived and the advanced record stored. The caller holds the name's lock.
[[nodiscard]] Task<std::expected<ferrule::ferrobase::libsignal::core::Bytes,
                                 ferrule::ferrobase::libsignal::core::SignalError>>
group_decrypt(ferrule::ferrobase::libsignal::protocol::storage::SenderKeyRecordStore& store,
              const ferrule::ferrobase::libsignal::store::SenderKeyName& name,
              ferrule::ferrobase::libsignal::core::ByteView ciphertext);

/// Decrypts `children` (group, stanza order) of `info`'s message. Never fails.
[[nodiscard]] Task<void> decrypt_group_batch(ClientPtr client, std::shared_ptr<const DecryptHooks> hooks, InfoPtr info,
                                             StanzaPtr stanza, std::vector<classify::EncNodeEntry> children,
                                             bool loud);

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_GROUP_BATCH_H

// process_enc_nodes.h - the decryption half of a chat queue worker's step:
// every <enc> child of one classified message is decrypted in stanza order
// under a message-processing permit (first the pairwise "pkmsg"/"msg"
// children, then the group "skmsg" children, then the bot replies
// "msmsg"), each failure is answered (retry receipt, once-only
// undecryptable event, nack, durability replay or a quiet drop), and the
// Signal state the message advanced is made durable together with the
// messages it produced (the staged batch is committed once it is full, or
// a coalesced Signal flush is scheduled outside the offline drain).
//
//   // in the chat queue's worker, after classification:
//   co_await decrypt::process_enc_nodes(client, std::move(classified), generation);
//
// Log lines about one message start with "[msg:{}]"; the log target is
// ferrule::message::receive.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_PROCESS_ENC_NODES_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_PROCESS_ENC_NODES_H

#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::message::receive::classify {
struct ClassifiedMessage;
}  // namespace ferrule::message::receive::classify

namespace ferrule::message::receive::decrypt {

struct DecryptHooks;

/// Decrypts and hands on every <enc> child of `message`. `generation` is
/// the client's connection generation when the stanza was taken from its
/// queue: when the connection changed while the permit was awaited, nothing
/// is decrypted (each child gets a NotAttempted DecryptFailure event) and
/// the server delivers the message again. Never fails: every outcome is a
/// side effect. Holds one message-processing permit from its start to its
/// end.
[[nodiscard]] ferrule::ferrobase::support::Task<void> process_enc_nodes(
    std::shared_ptr<ferrule::client::Client> client, classify::ClassifiedMessage message, std::uint64_t generation);

/// The same with the client's neighbouring services given by `hooks`
/// (decrypt_hooks.h; tests plug fakes in here).
[[nodiscard]] ferrule::ferrobase::support::Task<void> process_enc_nodes(
    std::shared_ptr<ferrule::client::Client> client, classify::ClassifiedMessage message, std::uint64_t generation,
    std::shared_ptr<const DecryptHooks> hooks);

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_PROCESS_ENC_NODES_H

// session_batch.h - the pairwise pass of one message: its "pkmsg" and
// "msg" children decrypted in stanza order with the sender's Signal
// session, under the sender's per-address session lock; the plaintexts are
// handed on only after the lock is released. A changed identity is
// accepted and the child decrypted again; a LID sender whose state still
// lives under its phone number is migrated and the child decrypted again.
//
//   auto outcome = co_await decrypt_session_batch(client, hooks, info, stanza, sender, entries, loud);
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_SESSION_BATCH_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_SESSION_BATCH_H

#include <vector>

#include "ferrule/src/message/receive/classify/classified_message.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"
#include "ferrule/src/message/receive/decrypt/failure_reason.h"

namespace ferrule::message::receive::decrypt {

/// What the pairwise pass did, for the decisions of the later passes.
struct SessionBatchOutcome {
  /// At least one child decrypted.
  bool decrypted = false;
  /// At least one child had been processed already.
  bool duplicate = false;
  /// A retry was requested, or the once-only undecryptable event went out.
  bool undecryptable_reported = false;
  /// A plaintext was handed on and dispatched.
  bool plaintext_dispatched = false;
  /// A plaintext carried only a sender-key distribution.
  bool skdm_only = false;
  /// The handling of a plaintext failed.
  bool plaintext_failed = false;
  /// Some child failed (other than by being processed already).
  bool failed = false;

  friend bool operator==(const SessionBatchOutcome&, const SessionBatchOutcome&) = default;
};

/// How a decryption after a phone-number-to-LID migration ended.
enum class MigrationRetryOutcome : std::uint8_t {
  /// Decrypted; its entry was appended.
  Decrypted,
  /// The session reported the message as processed already.
  AlreadyProcessed,
  /// No second decryption took place.
  NotApplied,
  /// The second decryption failed too (see the reason beside it).
  StillFailing,
};

/// Decrypts `children` (pairwise, stanza order) from `sender`. Never fails.
[[nodiscard]] Task<SessionBatchOutcome> decrypt_session_batch(ClientPtr client,
                                                              std::shared_ptr<const DecryptHooks> hooks, InfoPtr info,
                                                              StanzaPtr stanza, Jid sender,
                                                              std::vector<classify::EncNodeEntry> children, bool loud);

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_SESSION_BATCH_H

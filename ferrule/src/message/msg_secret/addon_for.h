// addon_for.h - opening a received add-on (an event edit, an encrypted
// reaction or comment, a poll edit, ...) when either author may be known
// under two addresses (LID and phone number) and the two parties may have
// used different ones to derive the key.
//
//   ferroschema::Message out;
//   auto opened = decrypt_addon_for({.payload = p, .iv = iv, .secret = secret, .kind = kind,
//                                    .target_id = id, .target_sender = author, .addon_sender = reactor,
//                                    .target_alt = author_pn, .addon_alt = reactor_pn}, out);
//
// Every attempt goes through decrypt_addon_kind (the bare texts of the two
// JIDs). Nothing is logged; every failed attempt is in the returned error.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_ADDON_FOR_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_ADDON_FOR_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/message/addons/addon_cipher.h"
#include "ferrule/src/message/msg_secret/addon_kinds.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message::msg_secret {

using ferrule::ferrobase::binary::Jid;

/// One add-on to open; everything borrowed.
struct AddonRequest {
  std::span<const std::uint8_t> payload;
  std::span<const std::uint8_t> iv;
  /// The secret of the message the add-on points at.
  std::span<const std::uint8_t> secret;
  AddonKind kind = AddonKind::EncReaction;
  std::string_view target_id;
  /// The author of the target message and of the add-on.
  Jid target_sender;
  Jid addon_sender;
  /// Their other addresses, when known.
  std::optional<Jid> target_alt;
  std::optional<Jid> addon_alt;
};

/// One attempt with a (target author, add-on author) pair.
using AddonAttempt =
    std::function<ferrule::message::addons::AddonResult<void>(const Jid& target_sender, const Jid& addon_sender)>;

/// The order of attempts, with `attempt` doing each:
/// - reactions and comments (kinds 4, 5): (target, add-on), then
///   (target alt, add-on), (target, add-on alt), (target alt, add-on alt),
///   each skipped when a JID is missing or the pair's bare forms equal
///   those of a pair already tried; the first success wins, and when all
///   fail the error reads "{e1}; fallback: {e2}; fallback: {e3}...";
/// - the other kinds (0 to 3): (target, add-on), then one fallback
///   (target alt or target, add-on alt or add-on) only when its bare texts
///   differ from the first pair's; both failing read "secret-encrypted
///   decrypt failed: primary={e1}; fallback={e2}", the first alone keeps
///   its error unchanged.
/// A combined error keeps the kind of the last failure.
[[nodiscard]] ferrule::message::addons::AddonResult<void> try_addon_senders(const AddonRequest& request,
                                                                           const AddonAttempt& attempt);

/// Opens the add-on into `out` (decrypt_addon_kind per attempt, in the
/// order of try_addon_senders).
[[nodiscard]] ferrule::message::addons::AddonResult<void> decrypt_addon_for(const AddonRequest& request,
                                                                           ferroschema::Message& out);

}  // namespace ferrule::message::msg_secret

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_ADDON_FOR_H

// receipt_pieces.h - the readers a received <receipt> goes through: its
// <participants> child, the message ids it covers, and the type to act on
// when the server reports that the peer cannot take LID addressing.
//
//   const auto ids = receipt::message_ids(node, own_id, /*by_server_id=*/false);  // listed ids, then own_id
//   const auto type = receipt::adjust_type(node, ReceiptType::parse(type_text));
//
// Every reader is bounded: at most kMaxListedIds ids and kMaxParticipantUsers
// users are taken from one receipt; the rest are left out.
#ifndef FERRULE_FERROBASE_SRC_STANZA_RECEIPT_PIECES_H
#define FERRULE_FERROBASE_SRC_STANZA_RECEIPT_PIECES_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/receipt_vocabulary.h"

namespace ferrule::ferrobase::stanza::receipt {

/// The most <item> ids read from a receipt's <list>.
inline constexpr std::size_t kMaxListedIds = 1024;
/// The most <user> entries read from a receipt's <participants>.
inline constexpr std::size_t kMaxParticipantUsers = 1024;

/// One <user> of a receipt's <participants>.
struct ReceiptUser {
  binary::Jid jid;
  std::optional<std::string> t;
  std::optional<std::string> type;
  std::optional<binary::Jid> participant_pn;
  std::optional<std::string> participant_user_name;
  friend bool operator==(const ReceiptUser&, const ReceiptUser&) = default;
};

/// What a receipt's <participants> child says.
struct ReceiptParticipants {
  std::optional<std::string> message_id;
  std::optional<std::string> key;
  std::vector<ReceiptUser> users;
  friend bool operator==(const ReceiptParticipants&, const ReceiptParticipants&) = default;
};

/// One <user>: "jid" required (none without a readable one); "t", "type",
/// "participant_pn" (a JID; left absent when it does not read) and
/// "participant_user_name" optional.
[[nodiscard]] std::optional<ReceiptUser> read_user_entry(const binary::NodeRef& user);

/// The first "message_id" and "key" attributes (a JID value in its text
/// form) and every <user> child in order, through read_user_entry. Never
/// fails.
[[nodiscard]] ReceiptParticipants read_participants(const binary::NodeRef& participants);

/// The ids the receipt covers: the "id" (or, with `by_server_id`, the
/// "server_id") of every <item> of its first <list> child that has one, in
/// order, and then `own_id` unless `by_server_id`.
[[nodiscard]] std::vector<std::string> message_ids(const binary::NodeRef& receipt, std::string_view own_id,
                                                   bool by_server_id);

/// `Sent` for a delivery receipt whose first <error> child has
/// reason="lid" and type="feature-incapable"; `receipt_type` otherwise.
[[nodiscard]] ReceiptType adjust_type(const binary::NodeRef& receipt, ReceiptType receipt_type);

}  // namespace ferrule::ferrobase::stanza::receipt

#endif  // FERRULE_FERROBASE_SRC_STANZA_RECEIPT_PIECES_H

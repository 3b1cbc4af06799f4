// jid_view.h - splitting a JID text without copying or allocating, for hot
// paths that only look at its parts (history-sync scanning, lookups keyed by
// user).
//
//   const auto view = jid::parse_view(text);
//   if (view.is_jid() && view.server == JidServer::Lid) lids.insert(view.user);
//
// The view borrows `text`: it lives no longer than the text it was made from.
#ifndef FERRULE_FERROBASE_BINARY_SRC_JID_VIEW_H
#define FERRULE_FERROBASE_BINARY_SRC_JID_VIEW_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::binary::jid {

/// The parts of a JID text. `user` points into the parsed text.
struct JidView {
  std::string_view user;
  std::uint16_t device = 0;
  std::uint8_t agent = 0;
  std::uint16_t integrator = 0;
  /// None when the text is not a JID.
  std::optional<JidServer> server;

  [[nodiscard]] bool is_jid() const noexcept { return server.has_value(); }
  /// An owned Jid with the same parts (the user copied); none when the
  /// text was not a JID.
  [[nodiscard]] std::optional<Jid> to_jid() const;
  friend bool operator==(const JidView&, const JidView&) = default;
};

/// Splits "user[.agent][:device]@server". Not a JID (no server) when the
/// text has no "@", starts with it, or names a server domain that is not
/// one of the known ones (the legacy user domain counts as the user
/// server). The user part ends at the last ":" before the "@"; the device is
/// the decimal number after it (one leading "+"), 0 when that is empty, not
/// decimal or past 16 bits. Except on the LID server, a decimal number of
/// at most 255 after the user part's last "." is the agent and ends the
/// user part; otherwise the "." stays in the user. Never fails, allocates
/// nothing.
[[nodiscard]] JidView parse_view(std::string_view text) noexcept;

}  // namespace ferrule::ferrobase::binary::jid

#endif  // FERRULE_FERROBASE_BINARY_SRC_JID_VIEW_H

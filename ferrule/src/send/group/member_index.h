// member_index.h - the users of a group's device lists condensed into a
// sorted set of 64-bit hashes, and the empty IQ result that answers a
// server request.
//
//   auto index = member_index::from_lists(lists, pairs);   // compare memberships cheaply
//   client->send_node(iq::result_stanza(from, id));
#ifndef FERRULE_SRC_SEND_GROUP_MEMBER_INDEX_H
#define FERRULE_SRC_SEND_GROUP_MEMBER_INDEX_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::send::group::member_index {

/// One user's device list as the index reads it: its user text.
struct DeviceListUser {
  std::string user;
};
/// A LID user and the same person's phone-number user.
using LidPnPair = std::pair<std::string, std::string>;

/// The hash of a user text: SipHash-1-3 under a key drawn once per process,
/// over the text's bytes and one byte 0xFF.
[[nodiscard]] std::uint64_t user_hash(std::string_view user) noexcept;

/// The hashes of every record's user, then of both texts of every pair,
/// sorted ascending without repeats.
[[nodiscard]] std::vector<std::uint64_t> from_lists(std::span<const DeviceListUser> lists,
                                                    std::span<const LidPnPair> pairs);

}  // namespace ferrule::send::group::member_index

namespace ferrule::send::group::iq {

/// <iq to="{to}" type="result" id="{id}"/>, `id` only when given.
[[nodiscard]] ferrule::ferrobase::binary::Node result_stanza(const ferrule::ferrobase::binary::Jid& to,
                                                             std::optional<std::string_view> id);

}  // namespace ferrule::send::group::iq

#endif  // FERRULE_SRC_SEND_GROUP_MEMBER_INDEX_H

#include "ferrule/src/send/group/member_index.h"

#include <algorithm>
#include <array>

#include <sodium/core.h>
#include <sodium/randombytes.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::send::group::member_index {

namespace {

using ferrule::ferrobase::support::SipHasher;
using ferrule::ferrobase::support::SipKey;

const SipKey& process_key() {
  static const SipKey key = [] {
    [[maybe_unused]] const int ready = sodium_init();
    SipKey drawn{};
    randombytes_buf(&drawn.k0, sizeof drawn.k0);
    randombytes_buf(&drawn.k1, sizeof drawn.k1);
    return drawn;
  }();
  return key;
}

}  // namespace

std::uint64_t user_hash(std::string_view user) noexcept {
  SipHasher<1, 3> hasher(process_key());
  hasher.write(user);
  constexpr char kEnd = static_cast<char>(0xFF);
  hasher.write(std::string_view(&kEnd, 1));
  return hasher.finish();
}

std::vector<std::uint64_t> from_lists(std::span<const DeviceListUser> lists,
                                      std::span<const LidPnPair> pairs) {
  std::vector<std::uint64_t> out;
  out.reserve(lists.size() + 2 * pairs.size());
  for (const auto& list : lists) out.push_back(user_hash(list.user));
  for (const auto& [first, second] : pairs) {
    out.push_back(user_hash(first));
    out.push_back(user_hash(second));
  }
  std::ranges::sort(out);
  const auto repeats = std::ranges::unique(out);
  out.erase(repeats.begin(), repeats.end());
  out.shrink_to_fit();
  return out;
}

}  // namespace ferrule::send::group::member_index

namespace ferrule::send::group::iq {

ferrule::ferrobase::binary::Node result_stanza(const ferrule::ferrobase::binary::Jid& to,
                                               std::optional<std::string_view> id) {
  auto builder = ferrule::ferrobase::binary::NodeBuilder("iq").attr_jid("to", to).attr("type", "result");
  if (id) builder = std::move(builder).attr("id", *id);
  return std::move(builder).build();
}

}  // namespace ferrule::send::group::iq

// jid_lookups.h - protocol addresses made from JIDs, and the small JID
// lookups beside the engine: the "to" child addressed to a JID, the first
// device not yet listed, call pairs, and the single-flight registry of
// group queries.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_JID_LOOKUPS_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_JID_LOOKUPS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/libsignal/core/protocol_address.h"

namespace ferrule::ferrobase::libsignal::protocol {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;

/// The address of a JID: user[":"device]"@"domain, device id 0. The user
/// server writes its legacy domain.
[[nodiscard]] core::ProtocolAddress with_jid(const Jid& jid);
/// Rewrites `address` in place from `jid`, reusing its buffer.
void write_protocol_address(const Jid& jid, core::ProtocolAddress& address);

/// JID equality: user, server, device and integrator, and the agent on
/// servers other than the user server, lid, hosted and hosted lid.
[[nodiscard]] bool jid_equal(const Jid& a, const Jid& b) noexcept;

/// The first child with `tag` whose first "jid" attribute names `jid`.
[[nodiscard]] const Node* find_child_addressed_to(std::span<const Node> children, std::string_view tag,
                                                  const Jid& jid);

/// One device entry of a "connected" list.
struct ListedDevice {
  std::optional<std::uint32_t> key_index;  // entries without it are skipped
  Jid jid;
};

/// The first entry with a key index whose JID is neither `first` nor
/// `second` (user, server, device) and is not in `listed`.
[[nodiscard]] const ListedDevice* first_unlisted_device(std::span<const ListedDevice> entries, const Jid& first,
                                                        const std::optional<Jid>& second,
                                                        const std::set<Jid>& listed);

/// The call code's list: pairs, and pairs that carry a 32-bit value.
struct CallPair {
  Jid a, b;
};
struct CallPairWithValue {
  Jid a, b;
  std::uint32_t value = 0;
};
using CallPairList = std::vector<std::variant<CallPair, CallPairWithValue>>;

[[nodiscard]] bool has_call_pair(const CallPairList& entries, const Jid& a, const Jid& b);
[[nodiscard]] std::optional<std::uint32_t> last_call_pair_value(const CallPairList& entries, const Jid& a,
                                                                const Jid& b);

/// Single-flight registry of group queries keyed by group JID. The leader
/// runs the query and publishes; joiners wait for its result.
class GroupQueryFlights : public std::enable_shared_from_this<GroupQueryFlights> {
 public:
  struct Entry {
    std::mutex mutex;
    std::size_t joins = 0;
    bool done = false;
    std::optional<std::string> failure;  // "group query failed on a shared attempt: {}"
    std::vector<std::function<void()>> waiters;
  };
  struct Joined {
    std::shared_ptr<Entry> entry;
    bool leader = false;
  };

  [[nodiscard]] Joined join_or_lead(const Jid& group);
  /// The leader's publication; wakes the joiners and ends the flight.
  void finish(const Jid& group, const std::shared_ptr<Entry>& entry, std::optional<std::string> failure);

 private:
  std::mutex mutex_;
  std::vector<std::pair<Jid, std::shared_ptr<Entry>>> flights_;
};

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_JID_LOOKUPS_H

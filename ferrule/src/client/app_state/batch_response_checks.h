// batch_response_checks.h - two checks that app-state sync applies while it
// reads the server's answers: which collections of a batched sync response
// are taken, and the report of a received mutation whose value lacks the
// payload its action needs. Both log under "Client/AppState" and never fail.
//
//   CollectionSet seen;
//   for (const auto& patch_list : response)
//     if (keep_batch_collection(requested, seen, patch_list.collection)) apply(patch_list);
#ifndef FERRULE_SRC_CLIENT_APP_STATE_BATCH_RESPONSE_CHECKS_H
#define FERRULE_SRC_CLIENT_APP_STATE_BATCH_RESPONSE_CHECKS_H

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/appstate/collection.h"
#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::client::app_state {

using ferrule::ferrobase::appstate::Collection;
using ferrule::ferrobase::binary::Jid;

/// A set of collections, one bit per collection code.
class CollectionSet {
 public:
  CollectionSet() = default;
  CollectionSet(std::initializer_list<Collection> collections) {
    for (const auto collection : collections) insert(collection);
  }
  /// Adds `collection`; false when it was there already.
  bool insert(Collection collection) {
    const auto bit = static_cast<std::size_t>(collection);
    if (bits_.test(bit)) return false;
    bits_.set(bit);
    return true;
  }
  [[nodiscard]] bool contains(Collection collection) const { return bits_.test(static_cast<std::size_t>(collection)); }
  [[nodiscard]] bool empty() const noexcept { return bits_.none(); }

 private:
  std::bitset<8> bits_;
};

/// Whether a collection found in a batched sync response is processed:
/// false (with a warning) for a collection the request did not ask for, or
/// one the response already carried (`seen`, empty for each response);
/// otherwise records it in `seen` and answers true.
[[nodiscard]] bool keep_batch_collection(const CollectionSet& requested, CollectionSet& seen, Collection collection);

/// A received mutation as far as its outcome report needs it.
struct ReceivedMutation {
  /// The mutation's index: the action name first, then its arguments.
  std::vector<std::string> index;
};

/// How applying one received mutation ended.
struct MutationOutcome {
  enum class Kind : std::uint8_t {
    Applied,         ///< the action was applied
    Ignored,         ///< nothing to do for this action
    MissingPayload,  ///< the value lacks the payload the action requires
  };
  Kind kind = Kind::Applied;
  /// For MissingPayload: the action's name and the missing payload's name.
  std::string action;
  std::string payload;

  [[nodiscard]] static MutationOutcome applied() { return {}; }
  [[nodiscard]] static MutationOutcome missing_payload(std::string action, std::string payload) {
    return {Kind::MissingPayload, std::move(action), std::move(payload)};
  }
  friend bool operator==(const MutationOutcome&, const MutationOutcome&) = default;
};

/// Turns an applied mutation of a chat into the event or record that app-state
/// sync produces for it (chat, collection name, mutation, outcome).
using MutationRecorder =
    std::function<void(const Jid& chat, std::string_view collection_name, const ReceivedMutation& mutation,
                       const MutationOutcome& outcome)>;

/// Passes `outcome` through unchanged. With a `chat`, first hands the
/// mutation to `record` (when set); a MissingPayload outcome is logged at
/// warn with the action, the missing payload and the index's length.
[[nodiscard]] MutationOutcome report_mutation_outcome(const std::optional<Jid>& chat, std::string_view collection_name,
                                                      const ReceivedMutation& mutation, MutationOutcome outcome,
                                                      const MutationRecorder& record = {});

}  // namespace ferrule::client::app_state

#endif  // FERRULE_SRC_CLIENT_APP_STATE_BATCH_RESPONSE_CHECKS_H

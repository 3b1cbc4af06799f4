#include "ferrule/src/client/app_state/batch_response_checks.h"

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client::app_state {
namespace {

constexpr std::string_view kLogTarget = "Client/AppState";

}  // namespace

bool keep_batch_collection(const CollectionSet& requested, CollectionSet& seen, Collection collection) {
  const auto name = ferrule::ferrobase::appstate::wire_name(collection);
  if (!requested.contains(collection)) {
    ferrule::ferrobase::support::logger_for(kLogTarget)
        ->warn("Batched sync: response carried unrequested collection {}; dropping it", name);
    return false;
  }
  if (!seen.insert(collection)) {
    ferrule::ferrobase::support::logger_for(kLogTarget)
        ->warn("Batched sync: response repeated collection {}; dropping the duplicate", name);
    return false;
  }
  return true;
}

MutationOutcome report_mutation_outcome(const std::optional<Jid>& chat, std::string_view collection_name,
                                        const ReceivedMutation& mutation, MutationOutcome outcome,
                                        const MutationRecorder& record) {
  if (chat && record) record(*chat, collection_name, mutation, outcome);
  if (outcome.kind == MutationOutcome::Kind::MissingPayload) {
    ferrule::ferrobase::support::logger_for(kLogTarget)
        ->warn("{} mutation missing {} payload; index has {} element(s)", outcome.action, outcome.payload,
               mutation.index.size());
  }
  return outcome;
}

}  // namespace ferrule::client::app_state

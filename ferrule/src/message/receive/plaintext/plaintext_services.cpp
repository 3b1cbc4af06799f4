// plaintext_services.cpp - the per-client services of the plaintext handling.
#include "ferrule/src/message/receive/plaintext/plaintext_services.h"

#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::message::receive::plaintext {

std::shared_ptr<PlaintextServices> PlaintextServices::install(const ClientPtr& client, PlaintextOptions options) {
  if (!client) return nullptr;
  if (auto existing = client->plaintext_services()) return existing;
  auto made = std::make_shared<PlaintextServices>(std::move(options), client->clock());
  return client->install_plaintext_services(std::move(made));
}

std::shared_ptr<PlaintextServices> PlaintextServices::of(const ClientPtr& client) {
  if (!client) return nullptr;
  if (auto existing = client->plaintext_services()) return existing;
  return install(client, {});
}

PlaintextServices::PlaintextServices(PlaintextOptions options, std::shared_ptr<ferrule::ferrobase::support::Clock> clock)
    : options_(std::move(options)), memory_(std::make_shared<DispatchDedupMemory>(options_.resend_memory, std::move(clock))) {}

std::function<ferrule::message::commit_batch::RecentCheck(
    const InboundEntry&, const std::optional<ferrule::message::commit_batch::ContentDigest>&, bool)>
PlaintextServices::recent_message_hook() {
  return [memory = memory_](const InboundEntry& entry, const std::optional<ferrule::message::commit_batch::ContentDigest>& digest,
                bool /*hook_committed*/) {
    ferrule::message::commit_batch::RecentCheck check;
    if (!entry.info || !digest || !memory->enabled()) return check;
    BatchState state;
    check.seen = memory->record(message_key_hash(*entry.info), *digest, kOriginCommit, false, state);
    check.completion = std::move(state);
    return check;
  };
}

}  // namespace ferrule::message::receive::plaintext

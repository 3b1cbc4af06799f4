#include "ferrule/src/pair_code/primary_hello.h"

#include <utility>
#include <variant>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/pair_code/companion_stanzas.h"
#include "ferrule/ferrobase/src/pair_code/ephemeral_wrap.h"
#include "ferrule/ferrobase/src/pair_code/key_bundle.h"
#include "ferrule/ferrobase/src/runtime/blocking.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/pair_code/pair_code_log.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/pair_code/write_off.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::pair_code {

namespace {

namespace base = ferrule::ferrobase::pair_code;
using ferrule::client::Client;
using ferrule::ferrobase::support::AsyncHold;
using ferrule::ferrobase::support::Task;
using ferrule::request::IqError;

bool waiting_for(const PairCodeState& state, const std::vector<std::uint8_t>& pairing_ref) {
  const auto* waiting = std::get_if<Waiting>(&state);
  return waiting != nullptr && waiting->pairing_ref == pairing_ref;
}

/// A time-out, reported directly or as the cause of an unclassified error.
bool is_timeout(const IqError& error) {
  if (error.kind() == IqError::Kind::Timeout) return true;
  const auto* reply = error.unclassified_error();
  return reply != nullptr && reply->kind() == ferrule::request::IqResponseError::Kind::Timeout;
}

}  // namespace

Task<void> process_primary_hello(std::shared_ptr<Client> client, std::shared_ptr<PairCodeSlot> slot,
                                 std::shared_ptr<ferrule::pair::QrRotationSlot> qr_slot, PrimaryHelloInputs inputs) {
  auto hold = co_await slot->lock();
  if (!waiting_for(slot->state(), inputs.pairing_ref)) co_return;

  // A named job: GCC 12 mishandles lambda temporaries inside co_await.
  auto unwrap_job = [wrapped = inputs.wrapped_primary_ephemeral, code = inputs.code] {
    return base::unwrap_ephemeral_pub(wrapped, code);
  };
  auto primary_ephemeral = co_await ferrule::ferrobase::runtime::blocking(client->runtime(), std::move(unwrap_job));
  if (!primary_ephemeral) co_return;
  if (!*primary_ephemeral) {
    log()->error("Failed to decrypt primary ephemeral pub: {}", primary_ephemeral->error().message());
    co_return;
  }

  const auto device = client->persistence()->device_snapshot();
  const auto& identity = device->identity_key;
  auto bundle = base::make_key_bundle(*inputs.companion_ephemeral, **primary_ephemeral, inputs.primary_identity, identity);
  if (!bundle) {
    log()->error("Failed to prepare key bundle: {}", bundle.error().message());
    co_return;
  }
  co_await client->persistence()->modify_device(ferrule::ferrobase::store::device::SetAdvSecretKey{bundle->adv_secret});

  const auto id = client->generate_request_id();
  auto finish = base::companion_finish_node(inputs.phone, bundle->wrapped, identity.public_key, inputs.pairing_ref, id);
  // The lock travels with the request: the IQ path releases it once the
  // write attempt has ended.
  auto release = std::make_shared<AsyncHold>(std::move(hold));
  ferrule::client::SendStep send = [client, finish = std::move(finish)]() mutable {
    return client->send_stanza(std::move(finish));
  };
  auto answer = co_await client->wait_iq_response(id, kFinishTimeout, std::move(send), std::move(release));
  if (answer) {
    log()->info("Sent companion_finish, waiting for pair-success");
    co_return;
  }
  if (is_timeout(answer.error())) {
    log()->warn("companion_finish went unanswered; leaving the pair-success timer to write the code off");
    co_return;
  }
  log()->error("companion_finish failed: {}", answer.error().message());
  const auto removed = co_await write_off(client, slot, std::move(qr_slot), inputs.pairing_ref, inputs.attempt);
  if (!removed) co_return;
  if (const auto& bus = client->events()) {
    bus->dispatch(ferrule::events::PairCodeFailed{.error = answer.error().message()});
  }
}

}  // namespace ferrule::pair_code

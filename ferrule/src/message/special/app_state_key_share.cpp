// app_state_key_share.cpp - answering an own device's app-state key request.
#include "ferrule/src/message/special/app_state_key_share.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>

#include <utility>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/stanza/message_id.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/src/client/accessors/transient_send_error.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::message::special {

namespace {

using ferrule::ferroschema::Message;
using ferrule::message::commit_batch::CommitFlag;
using ferrule::message::commit_batch::CommitFlagPtr;

std::shared_ptr<spdlog::logger> aks_log() { return ferrule::ferrobase::support::logger_for("ferrule::message::special"); }
std::shared_ptr<spdlog::logger> aks_app_state_log() { return ferrule::ferrobase::support::logger_for("Client/AppState"); }

bool aks_default_is_transient(const GeneralError& error) {
  if (const auto* client_error = error.find<ferrule::request::ClientError>()) {
    return ferrule::client::accessors::is_transient(*client_error);
  }
  if (const auto* iq_error = error.find<ferrule::request::IqError>()) {
    return ferrule::client::accessors::is_transient(*iq_error);
  }
  return false;
}

bool aks_batched_commit_mode(const OwnAccountServices& services, const ClientPtr& client) {
  if (services.batched_commit_mode) return services.batched_commit_mode(client);
  const auto batch = ferrule::message::commit_batch::CommitBatch::of(*client);
  return batch && batch->drain_active();
}

bool aks_own_device(const ferrule::client::Client& client, const Jid& jid) {
  const auto own_pn = client.own_pn();
  return own_pn && is_own_address(jid, *own_pn, client.own_lid());
}

Task<std::expected<void, GeneralError>> aks_send_answer(ClientPtr client, const OwnAccountServices& services,
                                                    Jid requester, std::shared_ptr<const Message> answer,
                                                    std::string message_id) {
  if (!services.ensure_sessions || !services.send_message) {
    co_return std::unexpected(GeneralError::msg("sending to own devices is not available in this client"));
  }
  auto ensuring = services.ensure_sessions(client, requester);
  auto ensured = co_await std::move(ensuring);
  if (!ensured) co_return std::unexpected(std::move(ensured.error()));
  auto sending = services.send_message(client, requester, std::move(message_id), std::move(answer));
  co_return co_await std::move(sending);
}

}  // namespace

Task<std::expected<Message, GeneralError>> build_key_share_answer(
    std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store, std::vector<std::optional<KeyId>> key_ids) {
  Message answer;
  auto* protocol = answer.mutable_protocol_message();
  protocol->set_type(ferrule::ferroschema::ProtocolMessage::APP_STATE_SYNC_KEY_SHARE);
  auto* share = protocol->mutable_app_state_sync_key_share();
  for (auto& id : key_ids) {
    if (!id) continue;
    auto* key = share->add_keys();
    key->mutable_key_id()->set_key_id(std::string(id->begin(), id->end()));
    if (!store) co_return std::unexpected(GeneralError::msg("no store to read app state sync keys from"));
    auto reading = store->get_app_state_sync_key(*id);
    auto stored = co_await std::move(reading);
    if (!stored) co_return std::unexpected(GeneralError::from(std::move(stored.error())));
    if (!*stored) continue;
    ferrule::ferroschema::AppStateSyncKeyFingerprint fingerprint;
    const auto& bytes = (*stored)->fingerprint;
    if (!fingerprint.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      aks_app_state_log()->warn("Stored app-state key fingerprint is invalid; returning orphan: {}",
                            "malformed protobuf");
      continue;
    }
    auto* data = key->mutable_key_data();
    data->set_key_data(std::string((*stored)->key_data.begin(), (*stored)->key_data.end()));
    *data->mutable_fingerprint() = std::move(fingerprint);
    data->set_timestamp((*stored)->timestamp);
  }
  co_return answer;
}

void spawn_app_state_key_share(const ClientPtr& client, Jid requester, std::vector<std::optional<KeyId>> key_ids,
                               CommitFlagPtr barrier) {
  if (!client) return;
  if (!aks_own_device(*client, requester)) {
    aks_log()->warn("Refusing to share app state keys with {}: not one of the account's own devices",
                      ferrule::handlers::redacted_jid(requester));
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           client->clock()->system_now().time_since_epoch())
                           .count();
  std::string message_id =
      ferrule::ferrobase::stanza::generate_message_id(client->own_pn(), static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)));
  OwnAccountState::of(client)->count_key_share_started();
  const auto runtime = client->runtime();
  runtime->spawn(run_app_state_key_share(client, runtime, std::move(requester), std::move(key_ids),
                                         std::move(message_id), std::move(barrier)),
                 "app-state key share");
}

Task<void> run_app_state_key_share(std::weak_ptr<ferrule::client::Client> weak,
                                   std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime, Jid requester,
                                   std::vector<std::optional<KeyId>> key_ids, std::string message_id,
                                   CommitFlagPtr barrier) {
  std::shared_ptr<const Message> answer;
  std::uint8_t attempt = 0;
  auto delay = std::chrono::duration_cast<ferrule::ferrobase::support::Clock::Duration>(kKeyShareFirstDelay);
  std::optional<std::uint64_t> wait_for_reconnect;
  const auto requester_text = ferrule::handlers::redacted_jid(requester);

  for (;;) {
    // One attempt.
    std::optional<std::uint64_t> noted_generation;
    std::optional<ferrule::flush_scope::FlushShare> share;
    {
      auto client = weak.lock();
      if (!client) co_return;
      const auto deadline = client->clock()->now() + kKeyShareSettleLimit;
      client.reset();
      for (;;) {
        client = weak.lock();
        if (!client) co_return;
        auto listener = client->offline_sync_done_event().listen();
        bool barrier_ready = true;
        if (barrier) {
          const auto outcome = barrier->load();
          if (outcome == CommitFlag::kAbandoned) co_return;
          if (outcome == CommitFlag::kCommitted) {
            barrier.reset();
          } else {
            barrier_ready = false;
          }
        }
        const auto state = OwnAccountState::of(client);
        const bool ready = barrier_ready && client->offline_sync_done().load() &&
                           !aks_batched_commit_mode(state->services(), client) &&
                           (!wait_for_reconnect || *wait_for_reconnect != client->connection_generation());
        if (ready) {
          wait_for_reconnect.reset();
          noted_generation = client->connection_generation();
          share = client->flush_scope()->track();
          break;
        }
        const auto now = client->clock()->now();
        client.reset();
        if (now >= deadline) {
          aks_log()->warn("Dropping deferred app-state key share to {} after offline sync timeout", requester_text);
          co_return;
        }
        auto waiting = ferrule::ferrobase::runtime::with_timeout(runtime, deadline - now, listener->wait());
        const auto woken = co_await std::move(waiting);
        if (!woken) {
          aks_log()->warn("Dropping deferred app-state key share to {} after offline sync timeout", requester_text);
          co_return;
        }
      }
    }
    if (!share) {
      // A flush holds or awaits the scope: try again once the connection changed.
      wait_for_reconnect = noted_generation;
      continue;
    }

    std::expected<void, GeneralError> sent;
    {
      auto client = weak.lock();
      if (!client) co_return;
      if (!answer) {
        auto building = build_key_share_answer(client->store(), key_ids);
        auto built = co_await std::move(building);
        if (built) {
          answer = std::make_shared<const Message>(std::move(*built));
        } else {
          sent = std::unexpected(std::move(built.error()));
        }
      }
      if (answer) {
        const auto state = OwnAccountState::of(client);
        auto sending = aks_send_answer(client, state->services(), requester, answer, message_id);
        sent = co_await std::move(sending);
      }
    }
    share.reset();
    if (sent) co_return;

    ++attempt;
    aks_log()->warn("App-state key share to {} failed (attempt {}/{}): {}", requester_text, attempt,
                      kKeyShareAttempts, sent.error().chain_text());
    if (attempt >= kKeyShareAttempts) co_return;
    bool transient = false;
    {
      auto client = weak.lock();
      if (!client) co_return;
      const auto& services = OwnAccountState::of(client)->services();
      transient = services.is_transient ? services.is_transient(sent.error()) : aks_default_is_transient(sent.error());
    }
    if (transient) {
      wait_for_reconnect = noted_generation;
      delay *= 2;
      continue;
    }
    auto sleeping = runtime->sleep(delay);
    co_await std::move(sleeping);
    delay *= 2;
  }
}

}  // namespace ferrule::message::special

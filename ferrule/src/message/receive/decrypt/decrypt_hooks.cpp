#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/registry_lookups.h"
#include "ferrule/src/client/lid_pn/lid_pn_client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/client/lifecycle/registry_services.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/message/receive/plaintext/durability_replay.h"
#include "ferrule/src/message/receive/tasks/device_sync.h"
#include "ferrule/src/receipts/message_nack.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"
#include "ferrule/src/signal_flush/signal_flush.h"
// [SECTION] direct sends
#include "ferrule/src/send/tctoken/tctoken_lifecycle.h"

namespace ferrule::message::receive::decrypt {

using ferrule::ferrobase::binary::JidServer;
using ferrule::message::commit_batch::CommitBatch;

namespace {

std::optional<ferrule::prekeys::PrekeySettings> prekey_settings_of(const ClientPtr& client) {
  auto services = client->lifecycle_services();
  if (!services) return std::nullopt;
  if (const auto registry = std::dynamic_pointer_cast<ferrule::client::lifecycle::RegistryServices>(services)) {
    return registry->prekey_settings();
  }
  auto* lock = &services->prekey_upload_lock();
  return ferrule::prekeys::PrekeySettings{
      .lock = std::shared_ptr<ferrule::prekeys::AsyncMutex>(std::move(services), lock)};
}

std::optional<ferrule::client::device_registry::RegistryContext> registry_of(const ClientPtr& client) {
  const auto services =
      std::dynamic_pointer_cast<ferrule::client::lifecycle::RegistryServices>(client->lifecycle_services());
  if (!services) return std::nullopt;
  return services->registry(client);
}

ferrule::retry::RetryMessage retry_message_of(const MessageInfo& info) {
  ferrule::retry::RetryMessage message;
  message.id = info.id;
  message.chat = info.source.chat;
  message.sender = info.source.sender;
  message.is_group = info.source.is_group;
  message.timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(info.timestamp.time_since_epoch()).count();
  message.has_recipient_record = !info.is_peer_category();
  message.recipient = info.recipient;
  return message;
}

Task<void> commit_full_batch(std::weak_ptr<CommitBatch> held, std::uint64_t token) {
  auto batch = held.lock();
  if (!batch) co_return;
  auto finishing = batch->finish_drain(token, std::nullopt, false);
  static_cast<void>(co_await std::move(finishing));
}

}  // namespace

std::shared_ptr<DecryptHooks> default_decrypt_hooks(const ClientPtr& client) {
  auto hooks = std::make_shared<DecryptHooks>();
  std::weak_ptr<ferrule::client::Client> weak = client;

  hooks->handle_plaintext = [](ClientPtr c, plaintext::DecryptedChild child) {
    return plaintext::handle_decrypted_plaintext(std::move(c), std::move(child));
  };
  hooks->replay = [](ClientPtr c, InfoPtr info) {
    return plaintext::replay_from_pending_inbound(std::move(c), std::move(info));
  };
  hooks->dispatch_message = [](ClientPtr c, std::shared_ptr<const ferrule::ferroschema::Message> message,
                               InfoPtr info) -> Task<void> {
    auto dispatching = ferrule::message::dispatch::dispatch_message(std::move(c), *message, std::nullopt,
                                                                    std::move(info), false);
    static_cast<void>(co_await std::move(dispatching));
  };
  hooks->queue_delivery_receipt = [](ClientPtr c, InfoPtr info) {
    ferrule::message::dispatch::queue_delivery_receipt(c, std::move(info));
  };
  hooks->spawn_nack = [](ClientPtr c, InfoPtr info, StanzaPtr, MessageFailureReason reason) {
    ferrule::receipts::spawn_nack(c, std::move(info), reason);
  };
  hooks->send_retry_receipt = [](ClientPtr c, RetryRequest request)
      -> Task<std::expected<ferrule::retry::RetryOutcome, GeneralError>> {
    auto settings = prekey_settings_of(c);
    if (!settings) settings = ferrule::prekeys::PrekeySettings{.lock = std::make_shared<ferrule::prekeys::AsyncMutex>()};
    ferrule::retry::RetryOptions options{.force_keys = false, .skip_meta = request.suppress_meta};
    auto sending = ferrule::retry::send_retry_receipt(c, retry_message_of(*request.info), request.count,
                                                      request.reason, options, std::move(*settings));
    co_return co_await std::move(sending);
  };
  hooks->send_transport_ack = [](ClientPtr c, StanzaPtr stanza) -> Task<void> {
    auto acking = c->send_ack_for(std::move(stanza));
    co_await std::move(acking);
  };

  hooks->check_device = [](ClientPtr c, Jid user, std::uint16_t device) -> Task<bool> {
    auto registry = registry_of(c);
    if (!registry) co_return true;
    auto looking = ferrule::client::device_registry::get_devices_from_registry(std::move(*registry), user);
    const auto devices = co_await std::move(looking);
    if (!devices) co_return false;
    co_return std::any_of(devices->begin(), devices->end(),
                          [&](const Jid& jid) { return jid.device == device && jid.user == user.user; });
  };
  hooks->queue_device_sync = [](ClientPtr c, InfoPtr info) {
    ferrule::message::receive::tasks::queue_sender_device_sync(c, *info);
  };

  hooks->phone_for_lid = [weak](std::string lid) -> Task<std::optional<std::string>> {
    auto c = weak.lock();
    if (!c || !c->caches() || !c->caches()->lid_pn) co_return std::nullopt;
    auto pairs = c->caches()->lid_pn;
    c.reset();
    auto looking = ferrule::cache::lid_pn_cache::phone_for_lid(*pairs, lid);
    co_return co_await std::move(looking);
  };
  hooks->migrate_pn_state_to_lid = [weak](std::string lid, std::string phone) -> Task<bool> {
    auto c = weak.lock();
    if (!c) co_return false;
    auto registry = registry_of(c);
    if (!registry) co_return false;
    auto mapping = ferrule::client::lid_pn::make_client_mapping(c, registry->topology);
    c.reset();
    if (!mapping) co_return false;
    auto migrating = mapping->migrate_signal_state(std::move(phone), std::move(lid));
    co_return co_await std::move(migrating);
  };

  hooks->flush_signal_cache = [](ClientPtr c) -> Task<std::expected<void, std::string>> {
    auto writing = c->write_signal_state();
    co_return co_await std::move(writing);
  };
  hooks->batched_commit_mode = [](ClientPtr c) {
    const auto batch = CommitBatch::of(*c);
    return batch && batch->drain_active();
  };
  // The commit batch commits its buffer only while no message holds a
  // permit; this message holds one. Anything staged therefore cannot be made
  // durable from here, and the Signal state it advanced must not be flushed
  // before it is: the answer is "not durable" while entries are staged.
  hooks->commit_staged_now = [](ClientPtr c) -> Task<std::optional<bool>> {
    const auto batch = CommitBatch::of(*c);
    if (!batch || !batch->drain_active() || !batch->has_pending()) co_return std::nullopt;
    co_return false;
  };
  hooks->commit_staged_if_full = [](ClientPtr c) -> Task<void> {
    const auto batch = CommitBatch::of(*c);
    if (!batch || !batch->drain_full()) co_return;
    // Runs once this message's permit is back (the commit waits for every
    // permit); a take in between makes the epoch stale and this a no-op.
    std::weak_ptr<CommitBatch> weak_batch = batch;
    const auto epoch = batch->epoch();
    c->runtime()->spawn(commit_full_batch(std::move(weak_batch), epoch), "inbound full-batch commit");
    co_return;
  };
  hooks->schedule_signal_flush = [](ClientPtr c, std::uint64_t generation) {
    if (const auto host = c->signal_flush_host()) ferrule::signal_flush::schedule(*host, generation);
  };

  hooks->observe_raw_plaintext = [](ClientPtr c, const plaintext::RawPlaintext& raw) {
    const auto services = plaintext::PlaintextServices::of(c);
    if (services && services->options().raw_plaintext_observer) services->options().raw_plaintext_observer(raw);
  };
  hooks->find_msg_secret = [](ClientPtr c, std::string chat, std::string sender, std::string id)
      -> Task<std::expected<std::optional<std::array<std::uint8_t, 32>>, std::string>> {
    if (const auto buffer = c->msg_secret_buffer()) {
      if (auto hit = buffer->lookup(chat, sender, id)) co_return std::optional(hit->secret);
    }
    const auto& store = c->store();
    if (!store) co_return std::nullopt;
    auto reading = store->get_msg_secret(std::move(chat), std::move(sender), std::move(id));
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(read.error().message());
    if (!*read || (*read)->size() != 32) co_return std::nullopt;
    std::array<std::uint8_t, 32> secret{};
    std::copy((*read)->begin(), (*read)->end(), secret.begin());
    co_return std::optional(secret);
  };
  hooks->alternate_jid = [](ClientPtr c, Jid jid) -> Task<std::expected<std::optional<Jid>, std::string>> {
    const auto caches = c->caches();
    if (!caches || !caches->lid_pn) co_return std::nullopt;
    const std::string user(jid.user.view());
    if (jid.server == JidServer::Lid) {
      auto looking = ferrule::cache::lid_pn_cache::phone_for_lid(*caches->lid_pn, user);
      auto phone = co_await std::move(looking);
      if (!phone) co_return std::nullopt;
      co_return std::optional(Jid::with_user_server(*phone, JidServer::Pn));
    }
    if (jid.server == JidServer::Pn) {
      auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, user);
      auto lid = co_await std::move(looking);
      if (!lid) co_return std::nullopt;
      co_return std::optional(Jid::with_user_server(lid->view(), JidServer::Lid));
    }
    co_return std::nullopt;
  };
  // [SECTION] direct sends
  // The contact whose changed identity was accepted still holds the own
  // trusted-contact token: it is issued again in the background.
  hooks->reissue_tctoken = [](ClientPtr c, Jid user) {
    if (!c || !c->runtime()) return;
    c->runtime()->spawn(ferrule::send::tctoken::reissue_after_identity_change(c, std::move(user)),
                        "tc token reissue");
  };
  return hooks;
}

std::shared_ptr<const DecryptHooks> installed_decrypt_hooks(const ClientPtr& client) {
  if (auto slot = client->receive_decrypt_slot()) return std::static_pointer_cast<const DecryptHooks>(slot);
  return install_decrypt_hooks(client, default_decrypt_hooks(client));
}

std::shared_ptr<const DecryptHooks> install_decrypt_hooks(const ClientPtr& client,
                                                          std::shared_ptr<const DecryptHooks> hooks) {
  auto installed = client->install_receive_decrypt_slot(std::move(hooks));
  return std::static_pointer_cast<const DecryptHooks>(installed);
}

}  // namespace ferrule::message::receive::decrypt

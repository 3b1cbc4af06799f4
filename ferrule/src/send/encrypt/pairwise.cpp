// pairwise.cpp - per-device encryption, inline or in chunk tasks, and the
// <to> elements of the results.
#include "ferrule/src/send/encrypt/pairwise.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::send::encrypt {
namespace {

namespace signal_protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::ferrobase::runtime::make_one_shot;
using ferrule::ferrobase::runtime::OneShotReceiver;

/// Devices encrypted inline, without tasks.
constexpr std::size_t kInlineDevices = 5;

std::shared_ptr<spdlog::logger> pairwise_log() { return ferrule::ferrobase::support::logger_for(kEncryptLogTarget); }

bool listed(std::span<const Jid> list, const Jid& device) {
  return std::ranges::any_of(list, [&](const Jid& entry) { return signal_protocol::jid_equal(entry, device); });
}

}  // namespace

CiphertextKind ciphertext_kind(signal_protocol::EncryptedSessionMessage message) {
  if (auto* pre_key = std::get_if<signal_protocol::PreKeySignalMessage>(&message)) {
    const auto bytes = pre_key->serialized();
    return CiphertextKind{EncKind::PreKeyMsg, true, Bytes(bytes.begin(), bytes.end())};
  }
  const auto bytes = std::get<signal_protocol::SignalMessage>(message).serialized();
  return CiphertextKind{EncKind::Msg, false, Bytes(bytes.begin(), bytes.end())};
}

Task<DeviceResult> encrypt_for_device(Jid device, std::shared_ptr<const Bytes> plaintext, SignalStores stores,
                                      ProtocolAddress address) {
  Bytes copy(*plaintext);
  auto encrypting = signal_protocol::message_encrypt(std::move(copy), address, *stores.sessions, *stores.identities);
  auto encrypted = co_await std::move(encrypting);
  if (!encrypted) {
    co_return DeviceResult(DeviceFailure{
        std::move(device),
        GeneralError::context(fmt::format("failed to encrypt for {}", loggable_address(address)), std::move(encrypted).error())});
  }
  auto kind = ciphertext_kind(std::move(*encrypted));
  co_return DeviceResult(DeviceCiphertext{std::move(kind.bytes), std::move(device), kind.kind, kind.pre_key});
}

Task<void> encrypt_chunk_task(std::vector<EncryptTarget> targets, std::shared_ptr<const Bytes> plaintext,
                              SignalStores stores,
                              ferrule::ferrobase::runtime::OneShotSender<std::vector<DeviceResult>> sender) {
  std::vector<DeviceResult> results;
  results.reserve(targets.size());
  for (auto& target : targets) {
    auto encrypting = encrypt_for_device(std::move(target.device), plaintext, stores, std::move(target.address));
    auto result = co_await std::move(encrypting);
    results.push_back(std::move(result));
  }
  (void)sender.send(std::move(results));
}

void collect_result(DeviceResult result, EncryptionBatch& batch, std::span<const Jid> failed_devices) {
  if (auto* failure = std::get_if<DeviceFailure>(&result)) {
    pairwise_log()->warn("Failed to encrypt for device: {}. Skipping.", failure->error.chain_text());
    if (!listed(failed_devices, failure->device)) ++batch.skipped;
    if (!batch.first_error) batch.first_error = std::move(failure->error);
    return;
  }
  auto& ciphertext = std::get<DeviceCiphertext>(result);
  batch.pre_key = batch.pre_key || ciphertext.pre_key;
  batch.results.push_back(std::move(ciphertext));
}

ProtocolAddress address_for_device(const SessionPlan& plan, std::span<const Jid> devices, std::size_t j) {
  if (j < plan.resolved_addresses.size()) return plan.resolved_addresses[j];
  if (j < plan.session_jids.size() && plan.session_jids[j]) return signal_protocol::with_jid(*plan.session_jids[j]);
  return signal_protocol::with_jid(devices[j]);
}

std::vector<Jid> missing_devices(std::span<const Jid> devices, std::span<const DeviceCiphertext> results) {
  std::vector<Jid> out;
  for (const auto& device : devices) {
    const bool found = std::ranges::any_of(
        results, [&](const DeviceCiphertext& result) { return signal_protocol::jid_equal(result.device, device); });
    if (!found) out.push_back(device);
  }
  return out;
}

Task<EncryptionBatch> encrypt_in_chunks(SessionPlan plan, AsyncRuntime& runtime, SignalStores stores,
                                        std::vector<Jid> devices, Bytes plaintext) {
  const std::size_t n = devices.size();
  EncryptionBatch batch;
  batch.results.reserve(n);
  batch.first_error = std::move(plan.first_error);
  batch.flag_406 = plan.flag_406;
  batch.rejected_406 = std::move(plan.rejected_406);
  const std::span<const Jid> failed(plan.failed_devices);
  const auto shared = std::make_shared<const Bytes>(std::move(plaintext));

  if (n <= kInlineDevices) {
    for (std::size_t j = 0; j < n; ++j) {
      auto encrypting = encrypt_for_device(devices[j], shared, stores, address_for_device(plan, devices, j));
      auto result = co_await std::move(encrypting);
      collect_result(std::move(result), batch, failed);
    }
    co_return batch;
  }

  struct Pending {
    OneShotReceiver<std::vector<DeviceResult>> receiver;
    std::size_t countable;
  };
  std::vector<Pending> pending;
  for (const auto& [begin, end] : chunk_bounds(n)) {
    std::vector<EncryptTarget> targets;
    targets.reserve(end - begin);
    std::size_t countable = 0;
    for (std::size_t j = begin; j < end; ++j) {
      targets.push_back(EncryptTarget{address_for_device(plan, devices, j), devices[j]});
      if (!listed(failed, devices[j])) ++countable;
    }
    auto [sender, receiver] = make_one_shot<std::vector<DeviceResult>>(runtime.executor());
    runtime.spawn(encrypt_chunk_task(std::move(targets), shared, stores, std::move(sender)), "encrypt_chunk");
    pending.push_back(Pending{std::move(receiver), countable});
  }
  for (auto& chunk : pending) {
    auto waiting = chunk.receiver.wait();
    (void)co_await std::move(waiting);
    auto results = chunk.receiver.take();
    if (!results) {
      pairwise_log()->warn("Encrypt chunk did not deliver a result; {} further device(s) skipped this send.",
                           chunk.countable);
      batch.skipped += chunk.countable;
      if (!batch.first_error) batch.first_error = GeneralError::msg("encryption task ended without a result");
      continue;
    }
    for (auto& result : *results) collect_result(std::move(result), batch, failed);
  }
  co_return batch;
}

Task<std::expected<PairwiseOutcome, GeneralError>> encrypt_for_devices(
    std::optional<std::string_view> media_type, std::optional<std::vector<Jid>> alternates, AsyncRuntime& runtime,
    EncryptResolver& resolver, std::vector<Jid> devices, Bytes plaintext, SignalStores stores,
    std::vector<Node>& out, bool hide_decrypt_failure) {
  auto preparing = prepare_sessions(std::move(alternates), runtime, resolver, devices, stores);
  auto plan = co_await std::move(preparing);
  if (!plan) co_return std::unexpected(std::move(plan).error());
  auto encrypting = encrypt_in_chunks(std::move(*plan), runtime, stores, devices, std::move(plaintext));
  EncryptionBatch batch = co_await std::move(encrypting);
  if (batch.skipped > 0) resolver.record_count(SendCounter::SkippedDevices, batch.skipped);

  PairwiseOutcome outcome;
  if (batch.results.size() < devices.size()) {
    outcome.missing_devices = missing_devices(devices, batch.results);
    outcome.primary_missing =
        std::ranges::any_of(outcome.missing_devices, [](const Jid& device) { return device.device == 0; });
  }
  out.reserve(out.size() + batch.results.size());
  for (auto& ciphertext : batch.results) {
    out.push_back(ferrule::ferrobase::binary::build_enc_node(std::move(ciphertext), media_type, hide_decrypt_failure));
  }
  outcome.element_count = batch.results.size();
  outcome.first_error = std::move(batch.first_error);
  outcome.pre_key = batch.pre_key;
  outcome.flag_406 = batch.flag_406;
  co_return outcome;
}

}  // namespace ferrule::send::encrypt

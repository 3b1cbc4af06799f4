#include "ferrule/src/pair_code/pair_with_code.h"

#include <atomic>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferrobase/src/pair_code/companion_stanzas.h"
#include "ferrule/ferrobase/src/pair_code/ephemeral_wrap.h"
#include "ferrule/ferrobase/src/pair_code/pair_code_text.h"
#include "ferrule/ferrobase/src/runtime/blocking.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/pair_code/cleanup_guard.h"
#include "ferrule/src/pair_code/pair_code_clock.h"
#include "ferrule/src/pair_code/pair_code_log.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/pair_code/phone_number.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::pair_code {

namespace {

namespace core = ferrule::ferrobase::libsignal::core;
namespace base = ferrule::ferrobase::pair_code;
using base::PairCodeError;
using ferrule::client::Client;
using ferrule::ferrobase::support::Task;
using ferrule::request::IqError;
using Result = std::expected<std::string, PairCodeRequestError>;

void publish(const Client& client, ferrule::events::ClientEvent event) {
  if (const auto& bus = client.events()) bus->dispatch(std::move(event));
}

/// Logs, once per process, that the device's OS name was replaced.
void warn_os_coerced(std::string_view os) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  log()->warn(
      "companion_platform_display OS {} is not a recognized OS; coerced to \"Linux\" for pair-code (the server "
      "would reject a non-OS display with bad-request)",
      os);
}

/// The failure of a request, with the failure event when nothing else is
/// outstanding.
Task<Result> fail(std::shared_ptr<Client> client, std::shared_ptr<PairCodeSlot> slot, PairCodeRequestError error) {
  bool outstanding = false;
  {
    const auto hold = co_await slot->lock();
    outstanding = is_outstanding(slot->state(), monotonic_ns(*client));
  }
  if (!outstanding) publish(*client, ferrule::events::PairCodeFailed{.error = error.message()});
  co_return std::unexpected(std::move(error));
}

PairCodeRequestError code_error(PairCodeError::Kind kind) {
  return PairCodeRequestError::pair_code(PairCodeError::of(kind));
}

}  // namespace

Task<Result> pair_with_code(std::shared_ptr<Client> client, std::shared_ptr<PairCodeSlot> slot,
                            PairCodeOptions options) {
  auto phone = normalize_phone_number(options.phone_number);
  if (!phone) co_return co_await fail(client, slot, PairCodeRequestError::pair_code(std::move(phone.error())));

  std::string code;
  if (options.custom_code) {
    if (!base::validate(*options.custom_code)) {
      co_return co_await fail(client, slot, code_error(PairCodeError::Kind::InvalidCustomCode));
    }
    code = base::to_upper_ascii(*options.custom_code);
  } else {
    code = base::generate();
  }

  const auto requested_at = monotonic_ns(*client);
  const auto expires_at = expiry_from(requested_at);
  const auto sequence = next_request_sequence();
  {
    const auto hold = co_await slot->lock();
    if (is_outstanding(slot->state(), requested_at)) {
      co_return std::unexpected(PairCodeRequestError::pair_code(
          PairCodeError::code_already_outstanding(remaining_until(slot->state(), requested_at))));
    }
    slot->state() = Requesting{.expires_at = expires_at, .sequence = sequence};
  }
  CleanupGuard guard(client->runtime(), [slot, sequence] { return clear_request(slot, sequence); });

  log()->info("Starting pair code authentication for phone: {}", redacted_phone(*phone));

  auto random = core::ChaChaRandom::seeded_from_thread_rng();
  auto ephemeral = std::make_shared<const ferrule::ferrobase::libsignal::store::KeyPair>(
      ferrule::ferrobase::libsignal::store::KeyPair::generate(random));
  const auto device = client->persistence()->device_snapshot();
  const auto noise_public = device->noise_key.public_key;

  // A named job: GCC 12 mishandles lambda temporaries inside co_await.
  auto wrap_job = [public_key = ephemeral->public_key, code] { return base::wrap_ephemeral_pub(public_key, code); };
  auto wrapped = co_await ferrule::ferrobase::runtime::blocking(client->runtime(), std::move(wrap_job));
  if (!wrapped) {
    // The pool dropped the job (the runtime is shutting down): the request
    // ends here and leaves nothing behind.
    co_await release_outstanding(guard);
    co_return co_await fail(client, slot, PairCodeRequestError::request_failed(IqError::internal_channel_closed()));
  }

  const auto platform_type = device->pairing_props && device->pairing_props->has_platform_type()
                                 ? std::optional<std::int32_t>(device->pairing_props->platform_type())
                                 : std::nullopt;
  const auto display =
      companion_display(options.platform_kind, options.platform_display, device->device_props.os, platform_type);
  if (display.os_coerced) warn_os_coerced(device->device_props.os);

  const auto id = client->generate_request_id();
  const auto hello = base::companion_hello_node({.phone = *phone,
                                                 .server_auth_key_pub = noise_public,
                                                 .wrapped_ephemeral_pub = *wrapped,
                                                 .platform_id = display.platform_id,
                                                 .platform_display = display.display,
                                                 .show_push_notification = options.show_push_notification},
                                                id);
  auto query = ferrule::ferrobase::iq::new_set("md", ferrule::ferrobase::iq::server_jid(),
                                               hello.children() ? std::optional<ferrule::ferrobase::binary::NodeContent>(
                                                                      std::vector(*hello.children()))
                                                                : std::nullopt);
  query.id = id;
  query.timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(kHelloTimeout);

  if (!co_await is_request_current(slot, sequence)) {
    guard.disarm();
    co_return std::unexpected(code_error(PairCodeError::Kind::Cancelled));
  }

  auto answer = co_await client->send_info_query(std::move(query));
  if (!answer) {
    guard.disarm();
    if (!co_await is_request_current(slot, sequence)) {
      co_return std::unexpected(code_error(PairCodeError::Kind::Cancelled));
    }
    co_await release_outstanding(guard);
    co_return co_await fail(client, slot, PairCodeRequestError::request_failed(std::move(answer.error())));
  }

  auto pairing_ref = base::parse_pairing_ref(**answer);
  if (!pairing_ref) {
    co_await release_outstanding(guard);
    co_return co_await fail(client, slot, code_error(PairCodeError::Kind::MissingPairingRef));
  }

  log()->info("Stage 1 complete, waiting for phone confirmation. Code: {}", redacted_code(code));

  std::uint64_t remaining_ns = 0;
  {
    const auto hold = co_await slot->lock();
    const auto* requesting = std::get_if<Requesting>(&slot->state());
    if (requesting == nullptr || requesting->sequence != sequence) {
      guard.disarm();
      co_return std::unexpected(code_error(PairCodeError::Kind::Cancelled));
    }
    slot->state() = Waiting{.pairing_ref = std::move(*pairing_ref),
                            .phone = *phone,
                            .code = code,
                            .ephemeral = ephemeral,
                            .expires_at = expires_at,
                            .attempt = 0};
    guard.disarm();
    const auto now = monotonic_ns(*client);
    remaining_ns = expires_at > now ? expires_at - now : 0;
  }

  publish(*client, ferrule::events::PairingCode{.code = code, .remaining_ms = remaining_ns / 1'000'000});
  co_return code;
}

}  // namespace ferrule::pair_code

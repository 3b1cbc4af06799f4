// pair_device.cpp - acknowledging pair-device and starting the QR rotation.
#include "ferrule/src/handlers/iq/pair_device.h"

#include <chrono>
#include <span>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/stanza/device_address.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/pair/pair_stanzas.h"
#include "ferrule/src/pair/qr_code.h"
#include "ferrule/src/pair/qr_rotation.h"
#include "ferrule/src/pair/qr_rotation_slot.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::handlers::iq {

namespace {

using ferrule::client::Client;
using ferrule::ferrobase::support::Task;

const auto& pair_device_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::pair");
  return logger;
}

bool valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = bytes[i];
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (bytes[i + k] & 0x3F);
    }
    const bool overlong = (length == 2 && value < 0x80) || (length == 3 && value < 0x800) ||
                          (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

/// The QR platform code of the device's announced platform type.
ferrule::ferrobase::stanza::QrPlatformCode platform_code(const ferrule::ferrobase::store::device::Device& device) {
  const auto type = device.pairing_props ? device.pairing_props->platform_type() : 0;
  return ferrule::ferrobase::stanza::QrPlatformCode{
      static_cast<std::uint8_t>(type >= 0 && type <= 11 ? type : 0)};
}

/// Whether a pairing-code request is outstanding (under its lock); false
/// once the client is gone.
Task<bool> pair_code_outstanding(std::weak_ptr<Client> weak) {
  const auto client = weak.lock();
  if (!client) co_return false;
  const auto slot = client->pair_code_slot();
  if (!slot) co_return false;
  auto locking = slot->lock();
  const auto hold = co_await std::move(locking);
  const auto now_ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(client->clock()->now().time_since_epoch()).count());
  co_return ferrule::pair_code::is_outstanding(slot->state(), now_ns);
}

}  // namespace

std::vector<std::string> qr_references(const Node& pair_device) {
  std::vector<std::string> refs;
  const auto* children = pair_device.children();
  if (children == nullptr) return refs;
  for (const auto& child : *children) {
    if (child.tag.view() != "ref" || !child.content) continue;
    const auto* bytes = std::get_if<ferrule::ferrobase::binary::Bytes>(&*child.content);
    if (bytes == nullptr || !valid_utf8(*bytes)) continue;
    refs.emplace_back(bytes->begin(), bytes->end());
  }
  return refs;
}

Task<void> handle_pair_device(std::shared_ptr<Client> client, NodePtr iq, const Node* pair_device) {
  if (!client || !iq || pair_device == nullptr) co_return;
  if (auto ack = ferrule::pair::iq_result_node(*iq)) {
    auto sending = client->send_stanza(std::move(*ack));
    const auto sent = co_await std::move(sending);
    if (!sent) pair_device_log()->warn("Failed to send acknowledgement: {}", sent.error().message());
  }
  auto refs = qr_references(*pair_device);

  auto control = ferrule::pair::QrRotationControl::create(client->runtime()->executor());
  if (const auto slot = client->qr_rotation_slot()) {
    // A rotation of an earlier pair-device ends before the new one starts.
    auto stopping = ferrule::pair::stop_qr_rotation(slot);
    co_await std::move(stopping);
    auto storing = slot->store(control);
    co_await std::move(storing);
  }

  ferrule::pair::QrRotationSources sources;
  const std::weak_ptr<Client> weak = client;
  sources.make_code = [weak](const std::string& reference) -> std::string {
    const auto owner = weak.lock();
    if (!owner || !owner->persistence()) return reference;
    const auto device = owner->persistence()->device_snapshot();
    auto code = ferrule::pair::make_qr_code(reference, device->noise_key.public_key, device->identity_key.public_key,
                                            device->adv_secret_key.bytes, platform_code(*device));
    return code ? std::move(*code) : reference;
  };
  sources.pair_code_outstanding = [weak]() { return pair_code_outstanding(weak); };
  client->runtime()->spawn(ferrule::pair::qr_rotation(std::move(refs), client, std::move(control), std::move(sources)),
                           "qr rotation");
}

}  // namespace ferrule::handlers::iq

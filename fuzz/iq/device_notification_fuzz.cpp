// device_notification_fuzz.cpp - libFuzzer target for the reader of devices
// notifications.
//
// The input is an uncompressed frame payload (without the format byte) that
// the node decoder turns into a stanza; whatever decodes is read as a
// devices notification. Checks that the reader never crashes or throws,
// keeps to its bound of devices, reads at least one device for an add or
// remove, and that a refusal always carries a text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/src/iq/devices/device_notification.h"

namespace {

using namespace ferrule::ferrobase;
using iq::devices::DeviceNotificationType;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto stanza = binary::unmarshal_ref(binary::ByteView(data, size));
  if (!stanza) return 0;
  const auto notification = iq::devices::parse_device_notification(*stanza);
  if (!notification) {
    if (notification.error().message().empty()) fail("a refusal without text");
    return 0;
  }
  const auto& operation = notification->operation;
  if (operation.devices.size() > iq::devices::kMaxDevicesPerNotification) fail("more devices than the bound");
  if (operation.type != DeviceNotificationType::Update && operation.devices.empty()) {
    fail("an add or remove without a device");
  }
  if (operation.type != DeviceNotificationType::Update && !operation.key_index_list) {
    fail("an add or remove without its key-index list");
  }
  return 0;
}

// encrypt_resolver.cpp - session locks in a fixed order, and the server
// code found in an error's causes.
#include "ferrule/src/send/encrypt/encrypt_resolver.h"

#include <algorithm>
#include <string>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/src/request/iq_error.h"
#include "ferrule/src/request/server_error_code.h"

namespace ferrule::send::encrypt {

Task<DeviceSessionLocks> lock_sessions_in_order(const ferrule::cache::SessionLockTable& table,
                                                std::vector<Jid> devices) {
  std::vector<std::string> keys;
  keys.reserve(devices.size());
  for (const auto& device : devices)
    keys.emplace_back(ferrule::ferrobase::libsignal::protocol::with_jid(device).text());
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<ferrule::cache::HeldLock> held;
  held.reserve(keys.size());
  for (auto& key : keys) {
    auto locking = ferrule::cache::lock_entry(table, std::move(key));
    auto lock = co_await std::move(locking);
    held.push_back(std::move(lock));
  }
  co_return DeviceSessionLocks(std::move(held));
}

bool has_server_code(const GeneralError& error, std::uint16_t code) {
  if (const auto* session = error.find<SessionError>()) {
    const auto* iq = session->iq_error();
    if (iq != nullptr && iq->server_error() != nullptr && iq->server_error()->code == code) return true;
  }
  if (const auto* iq = error.find<ferrule::request::IqError>()) {
    if (iq->server_error() != nullptr && iq->server_error()->code == code) return true;
  }
  if (const auto* server = error.find<ferrule::request::ServerErrorCode>()) return server->code == code;
  return false;
}

}  // namespace ferrule::send::encrypt

#include "ferrule/src/client/sessions/sync_and_ensure.h"

#include <utility>

namespace ferrule::client::sessions {

using ferrule::ferrobase::binary::JidServer;

Task<std::vector<Jid>> session_addresses(std::vector<Jid> targets, LidForPhone lid_for_phone) {
  std::vector<Jid> addresses;
  addresses.reserve(targets.size());
  for (auto& target : targets) {
    if (target.server == JidServer::Pn && lid_for_phone) {
      auto lookup = lid_for_phone(std::string(target.user.view()));
      const auto lid = co_await std::move(lookup);
      if (lid) {
        Jid moved = Jid::with_user_server(*lid, JidServer::Lid);
        moved.device = target.device;
        addresses.push_back(std::move(moved));
        continue;
      }
    }
    addresses.push_back(std::move(target));
  }
  co_return addresses;
}

Task<std::expected<void, SessionError>> sync_and_ensure_sessions(SessionEstablisher& sessions,
                                                               LidForPhone lid_for_phone, std::vector<Jid> targets) {
  if (targets.empty()) co_return std::expected<void, SessionError>{};
  auto client = sessions.client();
  co_await client->wait_for_offline_sync();
  auto mapped = session_addresses(std::move(targets), std::move(lid_for_phone));
  auto addresses = co_await std::move(mapped);
  co_return co_await sessions.ensure_sessions(std::move(addresses));
}

}  // namespace ferrule::client::sessions

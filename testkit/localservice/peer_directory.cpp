#include "testkit/localservice/peer_directory.h"

#include <utility>

namespace testkit::localservice {

PeerAccount& PeerDirectory::add(std::unique_ptr<PeerAccount> account) {
  accounts_.push_back(std::move(account));
  return *accounts_.back();
}

PeerAccount* PeerDirectory::account(const Jid& user) const {
  for (const auto& account : accounts_) {
    if (account->user().user == user.user && account->user().server == user.server) return account.get();
  }
  return nullptr;
}

PeerDevice* PeerDirectory::device(const Jid& device) const {
  const auto* owner = account(device);
  return owner == nullptr ? nullptr : owner->device(device.device);
}

void PeerDirectory::add_group(const Jid& group, std::vector<Jid> members) {
  groups_.insert_or_assign(group.to_bare(), std::move(members));
}

const std::vector<Jid>* PeerDirectory::group_members(const Jid& group) const {
  const auto it = groups_.find(group.to_bare());
  return it == groups_.end() ? nullptr : &it->second;
}

}  // namespace testkit::localservice

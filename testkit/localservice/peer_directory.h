// peer_directory.h - the peer accounts and groups the local service knows:
// whom its usync answers list, whose pre-keys it hands out, and which
// message stanzas its peers read.
//
//   PeerDirectory peers;
//   auto& alice = peers.add(PeerAccount::create(keys, 15550001111, {.devices = {0, 2}}));
//   peers.add_group(group_jid, {alice.user(), bob.user()});
#ifndef TESTKIT_LOCALSERVICE_PEER_DIRECTORY_H
#define TESTKIT_LOCALSERVICE_PEER_DIRECTORY_H

#include <map>
#include <memory>
#include <vector>

#include "testkit/localservice/peer_account.h"

namespace testkit::localservice {

class PeerDirectory {
 public:
  /// Keeps `account`; returns it.
  PeerAccount& add(std::unique_ptr<PeerAccount> account);
  /// The account of `user` (its device and agent ignored), or null.
  [[nodiscard]] PeerAccount* account(const Jid& user) const;
  /// The device `device` names, or null.
  [[nodiscard]] PeerDevice* device(const Jid& device) const;
  [[nodiscard]] const std::vector<std::unique_ptr<PeerAccount>>& accounts() const noexcept { return accounts_; }

  /// A group whose members are `members` (users; the client's own user may
  /// be among them).
  void add_group(const Jid& group, std::vector<Jid> members);
  /// The members of `group`, or null when it is no group of the directory.
  [[nodiscard]] const std::vector<Jid>* group_members(const Jid& group) const;

  /// Whether pre-key answers carry one-time pre-keys (while a device has
  /// any left); off, every bundle comes without one.
  void set_hand_out_one_time_pre_keys(bool on) noexcept { one_time_pre_keys_ = on; }
  [[nodiscard]] bool hands_out_one_time_pre_keys() const noexcept { return one_time_pre_keys_; }

 private:
  std::vector<std::unique_ptr<PeerAccount>> accounts_;
  std::map<Jid, std::vector<Jid>> groups_;
  bool one_time_pre_keys_ = true;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PEER_DIRECTORY_H

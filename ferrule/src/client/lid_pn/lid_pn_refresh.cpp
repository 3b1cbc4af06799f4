// lid_pn_refresh.cpp - the LID refresh a server ack asks for: the phone
// number behind the acked JID is reconciled by usync, once at a time per
// connection and number.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"

namespace ferrule::client::lid_pn {

namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;

/// Removes its key from the in-flight set when the refresh ends, however
/// it ends; shrinks the set's table once it is mostly empty.
class InFlightKey {
 public:
  InFlightKey(std::mutex& mutex, std::unordered_set<std::string>& set, std::string key)
      : mutex_(mutex), set_(set), key_(std::move(key)) {}
  InFlightKey(const InFlightKey&) = delete;
  InFlightKey& operator=(const InFlightKey&) = delete;
  ~InFlightKey() {
    std::lock_guard hold(mutex_);
    set_.erase(key_);
    const auto room = static_cast<std::size_t>(static_cast<float>(set_.bucket_count()) * set_.max_load_factor());
    if (room >= 33 && set_.size() < room / 4) set_.rehash(set_.size() * 2);
  }

 private:
  std::mutex& mutex_;
  std::unordered_set<std::string>& set_;
  std::string key_;
};

}  // namespace

std::size_t LidPnMapping::refreshes_in_flight() const {
  std::lock_guard hold(refresh_mutex_);
  return refresh_in_flight_.size();
}

Task<void> LidPnMapping::refresh_lid(Jid jid) {
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::client::lid_pn");
  const Jid bare = jid.to_bare();
  std::optional<Jid> phone;
  if (bare.server == JidServer::Pn || bare.server == JidServer::Hosted) {
    phone = bare;
  } else if (bare.server == JidServer::Lid || bare.server == JidServer::HostedLid) {
    const auto number = co_await phone_for_lid(bare.user.str());
    if (number) {
      Jid p;
      p.user = CompactText(*number);
      p.server = bare.server == JidServer::Lid ? JidServer::Pn : JidServer::Hosted;
      phone = std::move(p);
    }
  }
  if (!phone) {
    log->debug("refresh_lid: no phone number to refresh {} under",
               fmt::format("id#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(jid.to_string())));
    co_return;
  }

  const std::uint64_t generation = deps_.connection_generation ? deps_.connection_generation() : 0;
  std::string key = fmt::format("{}|{}", generation, phone->to_string());
  {
    std::lock_guard hold(refresh_mutex_);
    if (!refresh_in_flight_.insert(key).second) co_return;
  }
  InFlightKey running(refresh_mutex_, refresh_in_flight_, std::move(key));
  auto reconciling = reconcile_by_usync(std::vector<Jid>{*phone});
  co_await std::move(reconciling);
}

}  // namespace ferrule::client::lid_pn

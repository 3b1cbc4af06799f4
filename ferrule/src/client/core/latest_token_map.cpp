#include "ferrule/src/client/core/latest_token_map.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client::core {

std::optional<LatestTokenMap::Issued> LatestTokenMap::issue(bool enabled, std::string_view key) {
  if (!enabled) return std::nullopt;
  auto token = std::make_shared<LatestToken>();
  std::string key_copy(key);
  std::lock_guard lock(mutex_);
  const std::uint64_t order = ++issued_;
  if (auto it = tokens_.find(key_copy); it != tokens_.end()) {
    auto old = std::exchange(it->second, Slot{token, order});
    old.token->supersede();
    return Issued{std::move(key_copy), std::move(token)};
  }
  if (tokens_.size() >= kMaxKeys) make_room();
  tokens_.emplace(key_copy, Slot{token, order});
  return Issued{std::move(key_copy), std::move(token)};
}

void LatestTokenMap::make_room() {
  // A token only the map still holds has no task left to tell anything.
  std::erase_if(tokens_, [](const auto& item) { return item.second.token.use_count() == 1; });
  if (tokens_.size() < kMaxKeys) return;
  const auto oldest = std::min_element(tokens_.begin(), tokens_.end(), [](const auto& a, const auto& b) {
    return a.second.issued_at < b.second.issued_at;
  });
  oldest->second.token->supersede();
  ferrule::ferrobase::support::logger_for("ferrule::client::core")
      ->warn("latest-token map full ({} keys held): superseding the oldest token", tokens_.size());
  tokens_.erase(oldest);
}

std::size_t LatestTokenMap::size() const {
  std::lock_guard lock(mutex_);
  return tokens_.size();
}

}  // namespace ferrule::client::core

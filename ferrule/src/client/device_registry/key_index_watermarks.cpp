// key_index_watermarks.cpp - the newest verified key-index stamp per user.
#include "ferrule/src/client/device_registry/key_index_watermarks.h"

#include <algorithm>

namespace ferrule::client::device_registry {

std::uint64_t KeyIndexWatermarks::newest(std::string_view user) const {
  const auto found = marks_.find(std::string(user));
  return found == marks_.end() ? 0 : found->second;
}

bool KeyIndexWatermarks::is_stale(std::string_view user, std::uint64_t timestamp) const {
  return timestamp < newest(user);
}

void KeyIndexWatermarks::note(std::string_view user, std::uint64_t timestamp) {
  if (capacity_ == 0) return;
  const auto [it, inserted] = marks_.try_emplace(std::string(user), timestamp);
  if (!inserted) {
    it->second = std::max(it->second, timestamp);
    return;
  }
  order_.emplace_back(user);
  while (marks_.size() > capacity_ && !order_.empty()) {
    marks_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace ferrule::client::device_registry

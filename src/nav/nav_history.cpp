#include "src/nav/nav_history.h"

#include <algorithm>
#include <utility>

namespace orvo::nav {

void NavHistory::visit(NavLocation place) {
  if (!current_) {
    current_ = std::move(place);
    return;
  }
  if (*current_ == place) return;
  const bool full = back_.size() >= kMaxBack;
  back_.push_back(std::move(*current_));
  current_ = std::move(place);
  if (full) back_.erase(back_.begin());
  forward_.clear();
}

std::optional<NavLocation> NavHistory::back() {
  if (back_.empty()) return std::nullopt;
  NavLocation target = std::move(back_.back());
  back_.pop_back();
  if (current_) forward_.push_back(std::move(*current_));
  current_ = std::move(target);
  return current_;
}

std::optional<NavLocation> NavHistory::forward() {
  if (forward_.empty()) return std::nullopt;
  NavLocation target = std::move(forward_.back());
  forward_.pop_back();
  if (current_) back_.push_back(std::move(*current_));
  current_ = std::move(target);
  return current_;
}

void NavHistory::forget(std::string_view chat_id) {
  const auto is_chat = [chat_id](const NavLocation& place) {
    return place.chat && *place.chat == chat_id;
  };
  std::erase_if(back_, is_chat);
  std::erase_if(forward_, is_chat);
  if (current_ && is_chat(*current_)) current_.reset();
}

void NavHistory::clear() {
  back_.clear();
  forward_.clear();
  current_.reset();
}

}  // namespace orvo::nav

#include "ferrule/ferrobase/src/voip_control/resident_session.h"

#include <boost/asio/awaitable.hpp>

namespace ferrule::ferrobase::voip_control {

bool ResidentSession::update(const Step& step) noexcept {
  const std::lock_guard guard(mutex_);
  if (broken_) return false;
  try {
    step(state_);
    return true;
  } catch (...) {
    // The step may have left the state half-written: nobody reads it again.
    broken_ = true;
    return false;
  }
}

ResidentStateSnapshot ResidentSession::state_snapshot() const {
  const std::lock_guard guard(mutex_);
  if (broken_) return ResidentStateSnapshot{};
  return state_;
}

bool ResidentSession::is_broken() const {
  const std::lock_guard guard(mutex_);
  return broken_;
}

support::Task<bool> run_resident_step(std::shared_ptr<ResidentSession> session, ResidentSession::Step step) {
  co_return session->update(step);
}

bool is_true_text(std::string_view text) noexcept { return text == "true"; }

std::vector<std::string> text_lines(std::string_view display_text) {
  std::vector<std::string> lines;
  while (!display_text.empty()) {
    const auto end = display_text.find('\n');
    std::string_view line = display_text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    display_text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace ferrule::ferrobase::voip_control

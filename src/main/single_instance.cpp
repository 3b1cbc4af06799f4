#include "src/main/single_instance.h"

#include "ferrule/ferrobase/support/try.h"
#include "framework/shell/waker.h"
#include "src/target/target.h"

namespace orvo::main {

namespace {

using namespace std::chrono_literals;

std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

}  // namespace

std::optional<LaunchRequest> parse_launch_request(std::string_view text) {
  if (text == "show") return launch::Show{};
  if (text == "reload-themes") return launch::ReloadThemes{};
  if (text == "ping") return launch::Ping{};
  if (const auto rest = after(text, "open ")) {
    const auto tab = rest->find('\t');
    const auto target = rest->substr(0, tab);
    if (!orvo::target::phone_of_user_jid(target)) return std::nullopt;
    launch::Open open{std::string(target), std::nullopt};
    if (tab != std::string_view::npos) {
      auto decoded = orvo::target::percent_decode(rest->substr(tab + 1));
      if (!orvo::target::is_blank(decoded)) open.text = std::move(decoded);
    }
    return open;
  }
  if (const auto rest = after(text, "share ")) {
    auto decoded = orvo::target::percent_decode(*rest);
    if (orvo::target::is_blank(decoded)) return std::nullopt;
    return launch::Share{std::move(decoded)};
  }
  if (const auto rest = after(text, "notification ")) {
    auto answer = notify::parse_activation_arguments(*rest);
    if (!answer) return std::nullopt;
    return launch::Notification{std::move(*answer)};
  }
  return std::nullopt;
}

void LaunchQueue::push(LaunchRequest request) {
  const std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

std::deque<LaunchRequest> LaunchQueue::drain() {
  const std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

framework::instance::Instance orvo_instance(const std::filesystem::path& run_dir) {
  return framework::instance::Instance(run_dir, "orvo:", 3s);
}

Claim claim_single_instance(const std::filesystem::path& run_dir, const framework::shell::Waker& waker,
                            std::string_view request) {
  auto queue = std::make_shared<LaunchQueue>();
  auto accept = [queue](std::string_view text) {
    auto parsed = parse_launch_request(text);
    if (!parsed) return false;
    queue->push(std::move(*parsed));
    return true;
  };
  auto outcome = orvo_instance(run_dir).claim(request, accept, [waker] { waker.wake(); });
  if (auto* primary = std::get_if<framework::instance::Primary>(&outcome)) {
    return Primary{std::move(primary->lock), std::move(queue)};
  }
  if (std::holds_alternative<framework::instance::HandedOver>(outcome)) return HandedOver{};
  return NotAnswered{};
}

std::expected<void, framework::instance::InstanceError> send_to_running_copy(const std::filesystem::path& run_dir,
                                                                             std::string_view request) {
  ORVO_TRY(reply, orvo_instance(run_dir).send(request));
  (void)reply;  // only the request's delivery counts
  return {};
}

}  // namespace orvo::main

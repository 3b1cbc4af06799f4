#include "src/main/launch_actions.h"

#include <type_traits>
#include <variant>

#include "framework/log/log.h"
#include "src/app/app.h"
#include "src/target/request_line.h"
#include "src/ui/phone_format.h"
#include "src/main/detail/log_target.h"

namespace orvo::main {

namespace {

// Opens a chat and, with a text, puts the text into its composer.
void open_chat(app::App& app, const target::Chat& chat) {
  app.push_action(app::OpenChat{chat.jid, target_chat_title(chat)});
  if (chat.text) app.push_action(app::ComposeText{chat.jid, *chat.text, false});
}

}  // namespace

std::string request_line_for(const Cli& cli, const std::optional<target::Target>& target) {
  if (target) return target::launch_request_line(*target);
  return (cli.start_hidden || cli.toast_activated) ? "ping" : "show";
}

std::string target_chat_title(const target::Chat& chat) {
  return ui::util::format_phone_number(target::phone_of_user_jid(chat.jid).value_or(""));
}

void queue_start_target(app::App& app, const target::Target& target) {
  if (const auto* share = std::get_if<target::Share>(&target)) {
    app.push_action(app::OpenShareDialog{share->text});
    return;
  }
  open_chat(app, std::get<target::Chat>(target));
}

void apply_launch_request(app::App& app, LaunchRequest request) {
  std::visit(
      [&app](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, launch::Show>) {
          app.request_show();
        } else if constexpr (std::is_same_v<R, launch::ReloadThemes>) {
          framework::log::info("orvo::theme", "reloading the palettes as another start asked");
        } else if constexpr (std::is_same_v<R, launch::Ping>) {
          // The reply alone told the other start that this copy runs.
        } else if constexpr (std::is_same_v<R, launch::Open>) {
          app.request_show();
          open_chat(app, target::Chat{r.target, r.text});
        } else if constexpr (std::is_same_v<R, launch::Share>) {
          app.request_show();
          app.push_action(app::OpenShareDialog{std::move(r.text)});
        } else if constexpr (std::is_same_v<R, launch::Notification>) {
          if (r.answer.action == "open") app.request_show();
          framework::log::debug(detail::kLogTarget, "a notification answer arrived from another start");
        }
      },
      request);
}

void connect_launch_queue(app::App& app, std::shared_ptr<LaunchQueue> queue) {
  app.set_launch_drain([queue = std::move(queue)](app::App& state) {
    for (auto& request : queue->drain()) apply_launch_request(state, std::move(request));
  });
}

}  // namespace orvo::main

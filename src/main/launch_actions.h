// launch_actions.h - how a start's target and the requests of later starts
// become requests and interface actions: the request line this start sends
// to a running copy, the actions a start-up target queues in the new
// application state, and what the running copy does with each accepted
// request of a later start.
#ifndef SRC_MAIN_LAUNCH_ACTIONS_H
#define SRC_MAIN_LAUNCH_ACTIONS_H

#include <memory>
#include <optional>
#include <string>

#include "src/main/cli.h"
#include "src/main/single_instance.h"
#include "src/target/target.h"

namespace orvo::app {
class App;
}

namespace orvo::main {

/// The request this start hands to a running copy: the target's line, else
/// "ping" for a start that wants no window (`start-hidden`, or a notification
/// start, which hands its answers over afterwards), else "show".
[[nodiscard]] std::string request_line_for(const Cli& cli, const std::optional<target::Target>& target);

/// The title of a chat opened by a target: its formatted phone number.
[[nodiscard]] std::string target_chat_title(const target::Chat& chat);

/// Queues the actions of a start-up target in the application state: the
/// share dialog for a shared text; the chat (and its composer text) for a chat.
void queue_start_target(app::App& app, const target::Target& target);

/// Applies one accepted request of a later start (interface thread).
void apply_launch_request(app::App& app, LaunchRequest request);

/// Lets the application state drain `queue` on every update, applying each
/// request with apply_launch_request; replaces any queue it drained before.
void connect_launch_queue(app::App& app, std::shared_ptr<LaunchQueue> queue);

}  // namespace orvo::main

#endif  // SRC_MAIN_LAUNCH_ACTIONS_H

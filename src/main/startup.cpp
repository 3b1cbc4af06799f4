#include "src/main/startup.h"

#include <chrono>
#include <cstdio>

#include "framework/log/log.h"
#include "framework/log/logger.h"
#include "framework/shell/shell.h"
#include "framework/shell/waker.h"
#include "framework/theme/font_scan.h"
#include "src/app/app.h"
#include "src/backend/archive_key.h"
#include "src/main/cli.h"
#include "src/main/log_rewriter.h"
#include "src/main/notification_handoff.h"
#include "src/main/panic_policy.h"
#include "src/main/single_instance.h"
#include "src/main/update_handoff.h"
#include "src/notify/activation.h"
#include "src/paths/data_dirs.h"
#include "src/paths/legacy_migration.h"
#include "src/settings/settings.h"
#include "src/target/request_line.h"
#include "src/target/target.h"
#include "src/ui/i18n.h"
#include "src/ui/phone_format.h"
#include "src/update/installer.h"

namespace orvo::main {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "orvo";

void print_error(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

std::unexpected<StartupError> app_creation(std::string message) {
  return std::unexpected(StartupError{StartupErrorKind::AppCreation, std::move(message)});
}

StartupErrorKind kind_of(framework::shell::ToolkitErrorKind kind) {
  using framework::shell::ToolkitErrorKind;
  switch (kind) {
    case ToolkitErrorKind::WindowSystem: return StartupErrorKind::WindowSystem;
    case ToolkitErrorKind::EventLoop: return StartupErrorKind::EventLoop;
    case ToolkitErrorKind::NoGlConfig: return StartupErrorKind::NoGlConfig;
    case ToolkitErrorKind::GlContext: return StartupErrorKind::GlContext;
    case ToolkitErrorKind::GlPainter: return StartupErrorKind::GlPainter;
  }
  return StartupErrorKind::WindowSystem;
}

// The title of a chat opened by a start-up target: its formatted number.
std::string target_chat_title(const target::Chat& chat) {
  return ui::util::format_phone_number(target::phone_of_user_jid(chat.jid).value_or(""));
}

// Applies one accepted request of a later start to the application state.
void apply_launch_request(app::App& app, LaunchRequest request) {
  std::visit(
      [&app](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, launch::Show>) {
          app.request_show();
        } else if constexpr (std::is_same_v<R, launch::ReloadThemes>) {
          framework::log::info("orvo::theme", "reloading the palettes as another start asked");
        } else if constexpr (std::is_same_v<R, launch::Open>) {
          app.request_show();
          const target::Chat chat{r.target, r.text};
          app.push_action(app::OpenChat{chat.jid, target_chat_title(chat)});
          if (r.text) app.push_action(app::ComposeText{chat.jid, *r.text, false});
        } else if constexpr (std::is_same_v<R, launch::Share>) {
          app.request_show();
          app.push_action(app::OpenShareDialog{std::move(r.text)});
        } else if constexpr (std::is_same_v<R, launch::Notification>) {
          if (r.answer.action == "open") app.request_show();
          framework::log::debug(kTarget, "a notification answer arrived from another start");
        }
      },
      request);
}

std::string kind_name(StartupErrorKind kind) {
  switch (kind) {
    case StartupErrorKind::AppCreation: return "AppCreation";
    case StartupErrorKind::WindowSystem: return "WindowSystem";
    case StartupErrorKind::EventLoop: return "EventLoop";
    case StartupErrorKind::NoGlConfig: return "NoGlConfig";
    case StartupErrorKind::GlContext: return "GlContext";
    case StartupErrorKind::GlPainter: return "GlPainter";
  }
  return "Unknown";
}

}  // namespace

std::string debug_form(const StartupError& error) {
  std::string quoted;
  for (const char c : error.message) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return kind_name(error.kind) + "(\"" + quoted + "\")";
}

std::expected<int, StartupError> run_startup(std::vector<std::string> args) {
  // 1-2.
  args = strip_embedding_arg(std::move(args));
  auto parsed = parse_cli(args);
  if (!parsed) {
    const auto& exit = parsed.error();
    std::FILE* out = exit.to_stdout ? stdout : stderr;
    (void)std::fwrite(exit.text.data(), 1, exit.text.size(), out);
    (void)std::fflush(out);
    return exit.status;
  }
  const Cli cli = *parsed;

  // 3.
  const auto dirs = paths::data_dirs();

  // 4.
  if (cli.reload_themes) {
    auto sent = send_to_running_copy(dirs.run, "reload-themes");
    if (sent) return 0;
    const auto& code = sent.error().code;
    if (code == std::errc::no_such_file_or_directory || code == std::errc::connection_refused) {
      print_error("Orvo is not running, so there are no themes to reload.\n");
    } else {
      print_error("Could not reach the running Orvo: " + sent.error().text + "\n");
    }
    return 1;
  }

  // 5.
  std::optional<target::Target> start_target;
  if (cli.target) {
    start_target = target::parse(*cli.target);
    if (!start_target) {
      print_error("Orvo cannot read a phone number from " + *cli.target + "\n");
      return 2;
    }
  }

  // 6-7.
  const framework::shell::Waker waker;
  std::string request;
  if (start_target) request = target::launch_request_line(*start_target);
  else request = (cli.start_hidden || cli.toast_activated) ? "ping" : "show";

  // 8-9.
  auto claim = claim_single_instance(dirs.run, waker, request);
  if (std::holds_alternative<HandedOver>(claim)) {
    if (cli.toast_activated) {
      run_notification_handoff(dirs.run);
      return 0;
    }
    if (!start_target && cli.start_hidden) {
      print_error("Orvo is already running\n");
      return 0;
    }
    print_error(std::string("Orvo or Pellamy is already running; asked it to ") +
                (start_target ? "open the chat" : "show its window") + "\n");
    return 0;
  }
  if (std::holds_alternative<NotAnswered>(claim)) {
    print_error("Orvo is already running but did not answer\n");
    return 0;
  }
  auto primary = std::move(std::get<Primary>(claim));

  // 10.
  auto running_mark = update::mark_running(dirs.run);

  // 11.
  const std::string_view filter = cli.verbose ? kVerboseFilter : kOrdinaryFilter;

  // 12.
  if (auto moved = paths::move_earlier_product_folders(dirs); !moved) return app_creation(moved.error().text);

  // 13.
  for (const auto* folder : {&dirs.config, &dirs.state, &dirs.cache}) {
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return app_creation(folder->string() + ": " + error.message());
  }

  // 14.
  auto config = framework::log::LogConfig::make(kProgramName, kVersion);
  config.filter = std::string(filter);
  config.log_file = paths::log_file_path(dirs);
  config.panic_file = paths::panic_file_path(dirs);
  config.message_rewriter = &rewrite_log_message;
  if (auto installed = framework::log::init_logging(std::move(config)); !installed) {
    return app_creation(installed.error().message);
  }

  // 15.
  install_panic_policy();

  // 16.
  if (apply_pending_update(dirs.cache, cli)) return 0;

  // 17.
  if (auto migrated = paths::migrate_legacy_layout(dirs, &backend::archive_key::move_to_account); !migrated) {
    framework::log::error(kTarget, "could not move the linked account into its folder: {}", migrated.error().text);
    return app_creation(migrated.error().text);
  }

  // 18-20.
  auto settings = settings::Settings::load(paths::settings_path(dirs));
  framework::theme::read_fonts_thread(settings.font == settings::FontChoice::Inter);
  ui::i18n::set_interface_language(settings.interface_language ? *settings.interface_language
                                                               : ui::i18n::language_from_system());

  // 21.
  auto app = app::App::start(waker, dirs, std::move(settings), true);
  if (!app) return app_creation(app.error().message);

  // 22.
  (*app)->set_launch_drain([queue = primary.queue](app::App& state) {
    for (auto& request : queue->drain()) apply_launch_request(state, std::move(request));
  });

  // 23.
  if (start_target) {
    if (auto* share = std::get_if<target::Share>(&*start_target)) {
      (*app)->push_action(app::OpenShareDialog{share->text});
    } else {
      const auto& chat = std::get<target::Chat>(*start_target);
      (*app)->push_action(app::OpenChat{chat.jid, target_chat_title(chat)});
      if (chat.text) (*app)->push_action(app::ComposeText{chat.jid, *chat.text, false});
    }
  }

  // 24.
  const bool hidden = (cli.start_hidden || cli.toast_activated) && !start_target;
  if (auto shown = framework::shell::run_shell(std::move(*app), waker, hidden); !shown) {
    return std::unexpected(StartupError{kind_of(shown.error().kind), shown.error().message});
  }

  // 25.
  primary.lock.reset();
  running_mark.close();
  if (auto waiting = update::take_waiting_install()) {
    if (auto started = update::note_attempt(*waiting, dirs.cache); started) {
      framework::log::info(kTarget, "started the update installer, Orvo starts again afterwards: {}",
                           waiting->relaunch ? "true" : "false");
    } else {
      framework::log::error(kTarget, "could not start the update installer: {}", started.error());
    }
  }
  // 26.
  return 0;
}

std::string startup_failure_text(const StartupError& error, const fs::path& log_file) {
  const bool graphics = error.kind == StartupErrorKind::NoGlConfig || error.kind == StartupErrorKind::GlContext ||
                        error.kind == StartupErrorKind::GlPainter;
  const std::string_view headline =
      graphics ? "Orvo could not start because the graphics driver does not offer OpenGL 2.1 or newer, which Orvo "
                 "needs to draw its window.\n\nInstall the current driver from the maker of the graphics chip "
                 "(Intel, AMD or NVIDIA). The Microsoft Basic Display Adapter, some virtual machines and some "
                 "remote desktop sessions offer no usable OpenGL."
               : "Orvo could not start.";
  auto replace = [](std::string text, std::string_view placeholder, std::string_view value) {
    if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
  };
  const auto details = replace(ui::i18n::translate("Details: {details}"), "{details}", error.message);
  const auto path = replace(ui::i18n::translate("The log may say more: {path}"), "{path}", log_file.string());
  return ui::i18n::translate(headline) + "\n\n" + details + "\n\n" + path;
}

void show_startup_failure(const StartupError& error) {
  const auto dirs = paths::data_dirs();
  const auto text = startup_failure_text(error, paths::log_file_path(dirs));
  // No message box here: the report goes to the log, and to the error
  // output, which the installed logger already writes to.
  if (framework::log::enabled(framework::log::Level::Error, kTarget)) {
    framework::log::error(kTarget, "{}", text);
  } else {
    print_error(text + "\n");
  }
  print_error("Error: " + debug_form(error) + "\n");
}

}  // namespace orvo::main

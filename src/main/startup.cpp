#include "src/main/startup.h"

#include <chrono>
#include <cstdio>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/try.h"
#include "framework/instance/instance.h"
#include "framework/log/log.h"
#include "framework/log/logger.h"
#include "framework/shell/shell.h"
#include "framework/shell/toolkit.h"
#include "framework/shell/waker.h"
#include "framework/theme/font_scan.h"
#include "src/app/app.h"
#include "src/backend/archive_key.h"
#include "src/main/cli.h"
#include "src/main/launch_actions.h"
#include "src/main/log_rewriter.h"
#include "src/main/notification_handoff.h"
#include "src/main/panic_policy.h"
#include "src/main/single_instance.h"
#include "src/main/update_handoff.h"
#include "src/paths/data_dirs.h"
#include "src/paths/legacy_migration.h"
#include "src/settings/settings.h"
#include "src/target/target.h"
#include "src/ui/i18n.h"
#include "src/update/installer.h"
#include "src/main/detail/log_target.h"

namespace orvo::main {

namespace fs = std::filesystem;

namespace {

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

// [SECTION] starts that end early

// The parser's help, version or error text, and the status it ends with.
int print_cli_exit(const CliExit& exit) {
  std::FILE* out = exit.to_stdout ? stdout : stderr;
  (void)std::fwrite(exit.text.data(), 1, exit.text.size(), out);
  (void)std::fflush(out);
  return exit.status;
}

// The subcommand `reload-themes`: only hands the request to the running copy.
int reload_themes_in_running_copy(const fs::path& run_dir) {
  auto sent = send_to_running_copy(run_dir, "reload-themes");
  if (sent) return 0;
  const auto& code = sent.error().code;
  if (code == framework::instance::Errc::not_running || code == std::errc::no_such_file_or_directory ||
      code == std::errc::connection_refused) {
    print_error("Orvo is not running, so there are no themes to reload.\n");
  } else {
    print_error("Could not reach the running Orvo: " + sent.error().message() + "\n");
  }
  return 1;
}

// The start-up target, or the status 2 of a target that names no chat.
[[nodiscard]] std::expected<std::optional<target::Target>, int> read_start_target(const Cli& cli) {
  if (!cli.target) return std::nullopt;
  auto parsed = target::parse(*cli.target);
  if (!parsed) {
    print_error("Orvo cannot read a phone number from " + *cli.target + "\n");
    return std::unexpected(2);
  }
  return parsed;
}

// What a start that found another copy running says and ends with; nothing
// for the running copy itself.
std::optional<int> finish_later_start(const Claim& claim, const Cli& cli, bool has_target, const fs::path& run_dir) {
  if (std::holds_alternative<Primary>(claim)) return std::nullopt;
  if (std::holds_alternative<NotAnswered>(claim)) {
    print_error("Orvo is already running but did not answer\n");
    return 0;
  }
  if (cli.toast_activated) {
    run_notification_handoff(run_dir);
    return 0;
  }
  if (!has_target && cli.start_hidden) {
    print_error("Orvo is already running\n");
    return 0;
  }
  print_error(std::string("Orvo or Pellamy is already running; asked it to ") +
              (has_target ? "open the chat" : "show its window") + "\n");
  return 0;
}

// [SECTION] bringing the running copy up

// Moves the folders of earlier product names into place, then creates the
// configuration, state and cache folders (the claim made the run folder).
[[nodiscard]] std::expected<void, StartupError> prepare_data_folders(const paths::DataDirs& dirs) {
  if (auto moved = paths::move_earlier_product_folders(dirs); !moved) return app_creation(moved.error().message());
  for (const auto* folder : {&dirs.config, &dirs.state, &dirs.cache}) {
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return app_creation(folder->string() + ": " + error.message());
  }
  return {};
}

// Installs the logger: the default filter chosen by `verbose`, the log and
// panic files in the state folder, the application's message rewriter. The
// warnings written before (the running-copy claim's) follow into the log.
[[nodiscard]] std::expected<void, StartupError> start_logging(const paths::DataDirs& dirs, const Cli& cli) {
  auto config = framework::log::LogConfig::make(kProgramName, kVersion);
  config.filter = std::string(cli.verbose ? kVerboseFilter : kOrdinaryFilter);
  config.log_file = paths::log_file_path(dirs);
  config.panic_file = paths::panic_file_path(dirs);
  config.message_rewriter = &rewrite_log_message;
  if (auto installed = framework::log::init_logging(std::move(config)); !installed) {
    return app_creation(installed.error().message());
  }
  return {};
}

// Moves a single linked account's files into the folders of account "1".
[[nodiscard]] std::expected<void, StartupError> move_legacy_account(const paths::DataDirs& dirs) {
  if (auto migrated = paths::migrate_legacy_layout(dirs, &backend::archive_key::move_to_account); !migrated) {
    framework::log::error(detail::kLogTarget, "could not move the linked account into its folder: {}", migrated.error().message());
    return app_creation(migrated.error().message());
  }
  return {};
}

// Reads the settings, starts the system font reader they ask for and sets
// the interface language (from the system when the settings name none).
settings::Settings read_settings_fonts_and_language(const paths::DataDirs& dirs) {
  auto settings = settings::Settings::load(paths::settings_path(dirs));
  framework::theme::read_fonts_thread(settings.font == settings::FontChoice::Inter);
  ui::i18n::set_interface_language(settings.interface_language ? *settings.interface_language
                                                               : ui::i18n::language_from_system());
  return settings;
}

// The application state, with the queue through which later starts' requests
// reach it and the developer's test service, if one was named.
[[nodiscard]] std::expected<std::unique_ptr<app::App>, StartupError> build_application_state(
    const framework::shell::Waker& waker, const paths::DataDirs& dirs, settings::Settings settings,
    std::shared_ptr<LaunchQueue> queue, const Cli& cli) {
  auto app = app::App::start(waker, dirs, std::move(settings), true);
  if (!app) return app_creation(app.error().message());
  connect_launch_queue(**app, std::move(queue));
  (*app)->service_override = cli.developer_service;
  return std::move(*app);
}

// A start that wants no window and names no chat starts in the background.
bool starts_hidden(const Cli& cli, bool has_target) { return (cli.start_hidden || cli.toast_activated) && !has_target; }

// Runs the window shell until the program is to end.
[[nodiscard]] std::expected<void, StartupError> run_window(std::unique_ptr<app::App> app, const framework::shell::Waker& waker,
                                             bool hidden) {
  if (auto shown = framework::shell::run_shell(std::move(app), waker, hidden); !shown) {
    return std::unexpected(StartupError{kind_of(shown.error().kind), shown.error().message()});
  }
  return {};
}

// After the window: starts an installer that the application left waiting.
void start_waiting_installer(const fs::path& cache) {
  auto waiting = update::take_waiting_install();
  if (!waiting) return;
  if (auto started = update::note_attempt(*waiting, cache); !started) {
    framework::log::error(detail::kLogTarget, "could not start the update installer: {}", started.error());
    return;
  }
  framework::log::info(detail::kLogTarget, "started the update installer, Orvo starts again afterwards: {}",
                       waiting->relaunch ? "true" : "false");
}

}  // namespace

std::string debug_form(const StartupError& error) {
  return ferrule::ferrobase::support::debug_tuple(kind_name(error.kind), ferrule::ferrobase::support::debug_quoted(error.text));
}

std::expected<int, StartupError> run_startup(std::vector<std::string> args) {
  auto parsed = parse_cli(strip_embedding_arg(std::move(args)));
  if (!parsed) return print_cli_exit(parsed.error());
  const Cli cli = std::move(*parsed);
  const auto dirs = paths::data_dirs();  // worked out, nothing created yet
  if (cli.reload_themes) return reload_themes_in_running_copy(dirs.run);
  auto start_target = read_start_target(cli);
  if (!start_target) return start_target.error();
  const bool has_target = start_target->has_value();

  // One running copy: a later start hands its request over and ends here.
  const framework::shell::Waker waker;
  auto claim = claim_single_instance(dirs.run, waker, request_line_for(cli, *start_target));
  if (const auto status = finish_later_start(claim, cli, has_target, dirs.run)) return *status;
  auto primary = std::move(std::get<Primary>(claim));

  // This process is the running copy; installers see the mark while it runs.
  auto running_mark = update::mark_running(dirs.run);
  ORVO_TRY_VOID(prepare_data_folders(dirs));
  ORVO_TRY_VOID(start_logging(dirs, cli));
  install_panic_policy();
  if (apply_pending_update(dirs.cache, cli)) return 0;  // an installer runs and starts Orvo again
  ORVO_TRY_VOID(move_legacy_account(dirs));
  auto settings = read_settings_fonts_and_language(dirs);
  ORVO_TRY(app, build_application_state(waker, dirs, std::move(settings), primary.queue, cli));
  if (has_target) queue_start_target(*app, **start_target);
  ORVO_TRY_VOID(run_window(std::move(app), waker, starts_hidden(cli, has_target)));

  // The window has closed for good: the lock (with the listener and its key
  // file) goes first, then the mark; then a waiting installer may start.
  primary.lock.reset();
  running_mark.close();
  start_waiting_installer(dirs.cache);
  return 0;
}

std::string startup_failure_text(const StartupError& error, const fs::path& log_file) {
  const bool graphics = error.kind == StartupErrorKind::NoGlConfig || error.kind == StartupErrorKind::GlContext ||
                        error.kind == StartupErrorKind::GlPainter;
  // The OpenGL named is the one the window asks for.
  const std::string headline =
      graphics ? "Orvo could not start because the graphics driver does not offer " +
                     framework::shell::required_gl_name() +
                     " or newer, which Orvo needs to draw its window.\n\nInstall the current driver from the maker "
                     "of the graphics chip (Intel, AMD or NVIDIA). The Microsoft Basic Display Adapter, some "
                     "virtual machines and some remote desktop sessions offer no usable OpenGL."
               : std::string("Orvo could not start.");
  auto replace = [](std::string text, std::string_view placeholder, std::string_view value) {
    if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
  };
  const auto details = replace(ui::i18n::translate("Details: {details}"), "{details}", error.text);
  const auto path = replace(ui::i18n::translate("The log may say more: {path}"), "{path}", log_file.string());
  return ui::i18n::translate(headline) + "\n\n" + details + "\n\n" + path;
}

void show_startup_failure(const StartupError& error) {
  const auto dirs = paths::data_dirs();
  const auto text = startup_failure_text(error, paths::log_file_path(dirs));
  // No message box here: the report goes to the log, and to the error
  // output, which the installed logger already writes to. Before the logger
  // is installed it goes to the error output directly.
  if (framework::log::logger_installed() && framework::log::enabled(framework::log::Level::Error, detail::kLogTarget)) {
    framework::log::error(detail::kLogTarget, "{}", text);
  } else {
    print_error(text + "\n");
  }
  print_error("Error: " + debug_form(error) + "\n");
}

}  // namespace orvo::main

#include "src/main/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

#include "ferrule/ferrobase/support/try.h"
#include "src/main/detail/ascii_case.h"
#include "src/main/developer_options.h"

namespace orvo::main {

namespace {

constexpr const char* kAbout = "A fast, native ZaravUzu client";
constexpr const char* kLongAbout = "A native ZaravUzu client built with C++, Dear ImGui and OpenGL";
constexpr const char* kUsage = "Usage: orvo [OPTIONS] [TARGET] [SUBCOMMAND]";
constexpr const char* kDeveloperGroup = "Developer options (the local test service)";

// A command-line error: the message, the usage line and the hint, status 2.
CliExit usage_error(std::string_view message) {
  return CliExit{2,
                 "error: " + std::string(message) + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n",
                 false};
}

}  // namespace

std::vector<std::string> strip_embedding_arg(std::vector<std::string> args) {
  std::erase_if(args, [](const std::string& arg) {
    return detail::equals_ignoring_ascii_case(arg, "-Embedding") || detail::equals_ignoring_ascii_case(arg, "/Embedding");
  });
  return args;
}

std::expected<Cli, CliExit> parse_cli(const std::vector<std::string>& args) {
  Cli cli;
  CLI::App app{kAbout, kProgramName};
  app.set_help_flag("-h", "Print help (see more with '--help')");
  app.set_help_all_flag("--help", "Print help (see a summary with '-h')");
  app.set_version_flag("-V,--version", std::string(kProgramName) + " " + kVersion, "Print version");
  app.add_flag("-v,--verbose", cli.verbose, "Log more from the ZaravUzu library");
  app.add_flag("--start-hidden", cli.start_hidden,
               "Start in the tray without opening a window, when the tray is available and Orvo keeps running in "
               "the background. For login autostart");
  app.add_flag("--toast-activated", cli.toast_activated,
               "Started by Windows to receive what was done with a toast: starts in the tray, or hands the answer "
               "to the copy already running")
      ->group("");
  app.add_flag("--after-update", cli.after_update,
               "Started by Orvo's own installer once an update was tried. Such a start installs nothing itself, so "
               "a failed update cannot loop")
      ->group("");
  std::string demo_size;
  auto* demo = app.add_option("--demo-size", demo_size, "Screenshot window size as WxH logical points")
                   ->type_name("WxH");
  std::string target;
  auto* positional = app.add_option("TARGET", target,
                                    "A number, a `zu.link` link, or a `zaravuzu://` URI naming the chat to open. "
                                    "Brings the running copy's window forward on that chat. A share link with a "
                                    "`text=` and no number asks which chat the text goes to")
                         ->type_name("");
  // Developer options, listed in their own group of the help (an option
  // without a group would be hidden, but its errors would not name it);
  // checked below.
  DeveloperOptionValues developer;
  std::string service_url;
  std::string noise_root_key;
  std::string tls_anchor;
  auto* service_option = app.add_option(std::string(kServiceUrlOption), service_url,
                                        "Connect to the local test service at this ws:// or wss:// loopback URL")
                             ->type_name("URL")
                             ->group(kDeveloperGroup);
  auto* key_option = app.add_option(std::string(kNoiseRootKeyOption), noise_root_key,
                                    "Trust this Noise root public key (64 hex digits) instead of the built-in one")
                         ->type_name("HEX")
                         ->group(kDeveloperGroup);
  auto* anchor_option = app.add_option(std::string(kTlsAnchorOption), tls_anchor,
                                       "Trust the certificates of this PEM file as well, for a wss:// test service")
                            ->type_name("PEM")
                            ->group(kDeveloperGroup);
  auto* reload = app.add_subcommand("reload-themes", "Reload palettes in an already-running Orvo without showing its window");
  app.require_subcommand(0, 1);

  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  if (argv.empty()) argv.push_back(kProgramName);
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    app.description(kAbout);
    return std::unexpected(CliExit{0, app.help(), true});
  } catch (const CLI::CallForAllHelp&) {
    app.description(kLongAbout);
    return std::unexpected(CliExit{0, app.help(), true});
  } catch (const CLI::CallForVersion& version) {
    return std::unexpected(CliExit{0, std::string(version.what()) + "\n", true});
  } catch (const CLI::ParseError& error) {
    return std::unexpected(usage_error(error.what()));
  }
  if (demo->count() > 0) cli.demo_size = demo_size;
  if (positional->count() > 0) cli.target = target;
  cli.reload_themes = reload->parsed();
  if (service_option->count() > 0) developer.service_url = service_url;
  if (key_option->count() > 0) developer.noise_root_key = noise_root_key;
  if (anchor_option->count() > 0) developer.tls_anchor = tls_anchor;
  ORVO_TRY_MAP(service, developer_service(developer), usage_error);
  cli.developer_service = std::move(service);
  return cli;
}

}  // namespace orvo::main

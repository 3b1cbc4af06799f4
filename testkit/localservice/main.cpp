// orvo-localservice: runs the local test service for people, on loopback,
// and prints how to point orvo at it. Every login is accepted, every iq is
// answered with an empty result unless a more specific rule exists, and
// what the service sees is printed as it happens.
//
//   orvo-localservice [--port 5281] [--tls] [--seed text] [--ca-file ca.pem]
#include <csignal>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/stanzas.h"

namespace {

using testkit::localservice::EntryKind;
using testkit::localservice::Journal;
using testkit::localservice::JournalEntry;
using testkit::localservice::LocalService;
using testkit::localservice::Match;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

struct Options {
  std::uint16_t port = 0;
  bool tls = false;
  std::string seed;
  std::string ca_file;
  std::uint32_t revision = 1'023'000'000;
};

/// Prints every journal entry as it is recorded.
ferrule::ferrobase::support::Task<void> print_journal(Journal* journal) {
  std::size_t next = 0;
  for (;;) {
    std::function<bool(const JournalEntry&)> any = [](const JournalEntry&) { return true; };
    const auto entry = co_await journal->wait_until(std::move(any), "anything", next, std::chrono::hours(24));
    if (!entry) continue;
    std::printf("%s\n", entry->to_text().c_str());
    std::fflush(stdout);
    next = entry->index + 1;
  }
}

/// Accepts logins and answers what a client needs to get going.
void install_default_rules(LocalService& service, std::uint32_t revision) {
  auto& rules = service.rules();
  rules.when(Match::iq("get"), Script().reply(stanzas::iq_result()));
  rules.when(Match::iq("set"), Script().reply(stanzas::iq_result()));
  rules.on_login(Script().reply([](const ReplyContext& context) -> std::vector<testkit::localservice::Node> {
    // A device that is not linked yet waits for a phone to pair it; there
    // is no scripted phone here yet.
    if (context.login == nullptr || context.login->is_registration) return {};
    const auto lid = context.login->phone_number ? std::to_string(*context.login->phone_number) + "@lid" : "";
    return {stanzas::success(lid, static_cast<std::uint64_t>(std::time(nullptr)))};
  }));
  service.http().set_version_script(revision);
}

std::string write_ca_file(const std::string& pem, std::string path) {
  if (path.empty()) {
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("orvo-localservice-{}", ::getpid());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    path = (folder / "ca.pem").string();
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << pem;
  return out ? path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"orvo-localservice: a local stand-in for the chat service, on 127.0.0.1"};
  app.add_option("--port", options.port, "port to listen on (default: any free port)");
  app.add_flag("--tls", options.tls, "serve wss:// and https:// with a throw-away certificate authority");
  app.add_option("--seed", options.seed, "derive every key from this text (default: new keys every run)");
  app.add_option("--ca-file", options.ca_file, "where to write the TLS authority's certificate (with --tls)");
  app.add_option("--revision", options.revision, "client revision named by the version script");
  CLI11_PARSE(app, argc, argv);

  asio::io_context io;
  testkit::localservice::LocalServiceOptions service_options;
  service_options.tls = options.tls;
  service_options.port = options.port;
  if (!options.seed.empty()) service_options.seed = options.seed;
  auto service = LocalService::start(io.get_executor(), service_options);
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().message().c_str());
    return 1;
  }
  install_default_rules(**service, options.revision);
  // A service left running for hours keeps only its recent history.
  (*service)->journal().set_limit(10'000);

  std::printf("orvo-localservice is listening on 127.0.0.1:%u\n", static_cast<unsigned>((*service)->port()));
  std::printf("  service URL:    %s\n", (*service)->chat_url().c_str());
  std::printf("  web origin:     %s (version script at /sw.js)\n", (*service)->web_origin().c_str());
  std::printf("  Noise root key: %s (root serial %u)\n",
              testkit::localservice::to_hex((*service)->noise_root_key()).c_str(), (*service)->noise_root_serial());
  if (const auto ca = (*service)->tls_ca_pem()) {
    const auto path = write_ca_file(*ca, options.ca_file);
    if (path.empty()) {
      std::fprintf(stderr, "could not write the TLS CA file\n");
      return 1;
    }
    std::printf("  TLS CA file:    %s\n", path.c_str());
  }
  std::printf("Start orvo with its developer options for the service URL, the Noise root key%s.\n",
              options.tls ? " and the TLS CA file" : " (no TLS CA file: plain ws)");
  std::printf("Press Ctrl+C to stop.\n");
  std::fflush(stdout);

  asio::co_spawn(io, print_journal(&(*service)->journal()), ferrule::ferrobase::support::log_stray_exception{"print-journal"});
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}

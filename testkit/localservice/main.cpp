// orvo-localservice: runs the local test service for people, on loopback,
// and prints how to point orvo at it. Every login is accepted, every iq is
// answered with an empty result unless a more specific rule exists, a peer
// account (+15550000001) answers every text it can decrypt with an echo,
// and what the service sees is printed as it happens. A scripted phone of
// the account +15551230001 links new devices: lines typed on stdin are the
// QR code's text it scans or the pairing code it enters.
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
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/pairing_rules.h"
#include "testkit/localservice/phone_console.h"
#include "testkit/localservice/peer_rules.h"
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

/// The phone number of the peer account that echoes texts.
constexpr std::uint64_t kEchoPeerNumber = 15550000001;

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

/// Accepts the login of any linked device. A device that is not linked
/// yet gets nothing here: the scripted phone answers registrations.
std::vector<testkit::localservice::Node> accept_login(const ReplyContext& context) {
  if (context.login == nullptr || context.login->is_registration) return {};
  const auto lid = context.login->phone_number ? std::to_string(*context.login->phone_number) + "@lid" : "";
  return {stanzas::success(lid, static_cast<std::uint64_t>(std::time(nullptr)))};
}

/// Accepts logins and answers what a client needs to get going.
void install_default_rules(LocalService& service, std::uint32_t revision) {
  auto& rules = service.rules();
  rules.when(Match::iq("get"), Script().reply(stanzas::iq_result()));
  rules.when(Match::iq("set"), Script().reply(stanzas::iq_result()));
  rules.on_login(Script().reply(accept_login));
  service.http().set_version_script(revision);
}

/// Hands every line typed on stdin to the scripted phone and prints what
/// it did; ends quietly at the end of the input.
ferrule::ferrobase::support::Task<void> read_phone_lines(asio::posix::stream_descriptor input, LocalService* service,
                                                         testkit::localservice::PairingPhone* phone) {
  constexpr std::size_t kLongestLine = 64 * 1024;
  std::string buffer;
  for (;;) {
    boost::system::error_code error;
    // Named first: GCC 12 mishandles temporaries built inside a co_await.
    auto lines = asio::dynamic_buffer(buffer, kLongestLine);
    auto token = asio::redirect_error(asio::use_awaitable, error);
    const auto length = co_await asio::async_read_until(input, lines, '\n', token);
    if (error) co_return;
    const auto line = buffer.substr(0, length);
    buffer.erase(0, length);
    const auto said = testkit::localservice::answer_typed_line(
        *phone, line, [service](Script script) { return service->push(std::move(script)); });
    std::printf("%s\n", said.c_str());
    std::fflush(stdout);
  }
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
  ferrule::ferrobase::support::SteadyClock clock;
  testkit::localservice::LocalServiceOptions service_options;
  service_options.clock = &clock;
  service_options.tls = options.tls;
  service_options.port = options.port;
  if (!options.seed.empty()) service_options.seed = options.seed;
  auto service = LocalService::start(io.get_executor(), service_options);
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().message().c_str());
    return 1;
  }
  install_default_rules(**service, options.revision);
  // The phone that links new devices; installed before other scenarios so
  // that their rules take precedence over its refusals.
  testkit::localservice::PairingPhone phone(options.seed.empty()
                                                ? testkit::localservice::KeySource::random()
                                                : testkit::localservice::KeySource::from_seed(options.seed),
                                            {}, clock, (*service)->journal());
  phone.install((*service)->rules());
  (*service)->rules().on_login(Script().reply(phone.login_responder(accept_login)));
  // A peer account to talk to: it lists its device, hands out its pre-keys
  // and answers every text it can decrypt.
  auto peers = std::make_shared<testkit::localservice::PeerDirectory>();
  const auto peer_keys = options.seed.empty() ? testkit::localservice::KeySource::random()
                                              : testkit::localservice::KeySource::from_seed(options.seed);
  const auto& echo_peer = peers->add(testkit::localservice::PeerAccount::create(peer_keys, kEchoPeerNumber));
  auto mailroom = std::make_shared<testkit::localservice::PeerMailroom>(peers, (*service)->journal());
  mailroom->on_text(testkit::localservice::echo_replies(mailroom, "echo: "));
  testkit::localservice::install_peer_rules(**service, mailroom);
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
  std::printf("  echo peer:      %s answers every text message it can decrypt with \"echo: <text>\"\n",
              echo_peer.user().to_string().c_str());
  std::printf("  pairing phone:  +15551230001 links new devices. Paste here the text of the QR code orvo shows\n"
              "                  to scan it, or type the 8-character pairing code orvo shows to enter it.\n");
  std::printf("Press Ctrl+C to stop.\n");
  std::fflush(stdout);

  asio::co_spawn(io, print_journal(&(*service)->journal()), ferrule::ferrobase::support::log_stray_exception{"print-journal"});
  asio::posix::stream_descriptor input(io);
  boost::system::error_code input_error;
  // Assigning fails for a file or /dev/null: there are no typed lines then.
  const int input_fd = ::dup(STDIN_FILENO);
  if (input_fd >= 0) input.assign(input_fd, input_error);
  if (input_fd >= 0 && input_error) ::close(input_fd);
  if (input_fd >= 0 && !input_error) {
    asio::co_spawn(io, read_phone_lines(std::move(input), service->get(), &phone),
                   ferrule::ferrobase::support::log_stray_exception{"phone-console"});
  }
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}

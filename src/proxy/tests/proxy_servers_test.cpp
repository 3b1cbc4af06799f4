// The proxied transport through real proxy servers started on loopback:
// squid (HTTP CONNECT with Basic credentials) and dante (SOCKS5 with user
// name and password). Each suite starts its own server in a temporary folder
// on a free port and ends its whole process group afterwards.
//
// Dante checks SOCKS5 passwords against the system's user database, so its
// credential cases need a system user: when the tests run as root they
// create one ("orvopx" and the process id, so that test processes running
// side by side do not share it) for the suite and delete it afterwards; as
// another user the dante suite runs without authentication only.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <crypt.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "ferrule/transports/websocket/tests/support/test_certs.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "ferrule/transports/websocket/tests/support/ws_server.h"
#include "src/proxy/proxy_transport.h"
#include "testkit/support/file_io.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"

extern char** environ;

namespace orvo::proxy {
namespace {

namespace fs = std::filesystem;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;
using testkit::support::TempDir;
using testkit::support::write_file;
using ferrule::transports::websocket::testing::ServerConn;
using ferrule::transports::websocket::testing::ServerTls;
using ferrule::transports::websocket::testing::WsServer;
using tcp = asio::ip::tcp;

/// The system user of the dante suite, unique to this process.
const std::string& test_user() {
  static const std::string name = fmt::format("orvopx{}", getpid());
  return name;
}
constexpr const char* kPassword = "s3cret";

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

bool accepts(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

bool run_command(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A server process in a process group of its own, output in `log`.
class ServerProcess {
 public:
  ServerProcess(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~ServerProcess() { stop(); }

  [[nodiscard]] bool started() const { return pid_ > 0; }

  /// Ends the whole group: TERM, then KILL after two seconds.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 40; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);  // helpers that outlived their parent
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

/// A temporary folder that servers dropping root privileges can still read.
std::unique_ptr<TempDir> make_server_dir() {
  auto dir = std::make_unique<TempDir>("orvo-proxy");
  chmod(dir->path().c_str(), 0755);
  return dir;
}

/// Writes `text` to `path` and gives the file `mode`.
void write_with_mode(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  write_file(path, text);
  chmod(path.c_str(), mode);
}

bool wait_until_accepting(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    if (accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> test_tls() {
  static const auto config =
      ferrule::transports::websocket::make_tls_client_config({.extra_roots_pem = {ferrule::transports::websocket::testing::test_ca_pem()}});
  return config;
}

struct ServerOutcome {
  std::string error;  // empty when a message went both ways
  std::optional<transport::ConnectFailure> clock;
};

/// Connects through `config` to a loopback TLS WebSocket server on `target_port`
/// (or a fresh server when 0) and exchanges one message each way.
ServerOutcome connect_via(const ProxyConfig& config, std::uint16_t target_port = 0) {
  asio::io_context io;
  std::string echoed;
  WsServer server(io, ServerTls::Trusted, [&](std::shared_ptr<ServerConn> c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    if (auto m = co_await c->read()) co_await c->send("echo:" + m->data, true);
    (void)co_await c->read();
  });
  ProxyOptions options;
  options.tls = test_tls();
  options.time_limit = std::chrono::seconds(10);
  options.endpoint = fmt::format("wss://127.0.0.1:{}/ws/chat", target_port ? target_port : server.port());
  auto clock = std::make_shared<transport::ConnectClock>();
  clock->mark(transport::ConnectFailure::Network);
  ServerOutcome outcome;
  run_task(io, [&]() -> Task<void> {
    ProxyTransportFactory factory(config, clock, options);
    auto conn = co_await factory.create_transport();
    if (!conn) {
      outcome.error = conn.error().message;
      co_return;
    }
    const auto ping = ferrule::ferrobase::binary::SharedBytes::copy_of({reinterpret_cast<const std::uint8_t*>("hi"), 2});
    const auto sent = co_await conn->transport->send(ping);
    EXPECT_TRUE(sent.has_value());
    (void)co_await conn->events.receive();  // Connected
    auto reply = co_await conn->events.receive();
    if (reply && std::holds_alternative<ferrule::ferrobase::transport::DataReceived>(*reply))
      echoed = std::string(std::get<ferrule::ferrobase::transport::DataReceived>(*reply).data.as_chars());
    co_await conn->transport->disconnect();
  }());
  if (outcome.error.empty()) {
    EXPECT_EQ(echoed, "echo:hi");
  }
  if (auto latest = clock->latest()) outcome.clock = latest->failure_class;
  return outcome;
}

// [SECTION] squid

class SquidProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = make_server_dir();
    port_ = free_port();
    // basic_ncsa_auth reads crypt(3) hashes; SHA-512 crypt here.
    const char* hash = crypt(kPassword, "$6$orvotest$");
    ASSERT_NE(hash, nullptr);
    write_with_mode(dir_->path() / "passwd", fmt::format("alice:{}\n", hash));
    write_with_mode(dir_->path() / "cache.log", "", 0666);
    std::string conf = fmt::format(
        "http_port 127.0.0.1:{port}\n"
        "auth_param basic program /usr/lib/squid/basic_ncsa_auth {dir}/passwd\n"
        "auth_param basic realm orvo-test\n"
        "acl authed proxy_auth REQUIRED\n"
        "acl CONNECT method CONNECT\n"
        "acl blocked port 1\n"
        "http_access deny CONNECT blocked\n"
        "http_access allow authed\n"
        "http_access deny all\n"
        "cache deny all\n"
        "access_log none\n"
        "cache_log {dir}/cache.log\n"
        "pid_filename none\n"
        "coredump_dir {dir}\n"
        "pinger_enable off\n"
        "shutdown_lifetime 0 seconds\n",
        fmt::arg("port", port_), fmt::arg("dir", dir_->path().string()));
    if (geteuid() == 0) conf += "cache_effective_user proxy\n";
    write_with_mode(dir_->path() / "squid.conf", conf);
    process_ = new ServerProcess({"/usr/sbin/squid", "-N", "-f", (dir_->path() / "squid.conf").string()}, dir_->path() / "squid.out");
    ASSERT_TRUE(process_->started()) << "squid could not be started";
    ASSERT_TRUE(wait_until_accepting(port_)) << "squid did not start listening";
  }
  static void TearDownTestSuite() {
    delete process_;
    process_ = nullptr;
    dir_.reset();
  }

  static ProxyConfig config(std::optional<std::string> user, std::string password) {
    return ProxyConfig::make(ProxyKind::Http, "127.0.0.1", port_, std::move(user), std::move(password));
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::uint16_t port_ = 0;
  static inline ServerProcess* process_ = nullptr;
};

TEST_F(SquidProxy, TunnelsWithTheRightPassword) {
  const auto outcome = connect_via(config("alice", kPassword));
  EXPECT_EQ(outcome.error, "");
  EXPECT_FALSE(outcome.clock.has_value());
}

TEST_F(SquidProxy, WrongOrMissingPasswordIsRejected) {
  for (const auto& [user, password] : {std::pair<std::optional<std::string>, std::string>{"alice", "wrong"},
                                       std::pair<std::optional<std::string>, std::string>{std::nullopt, ""}}) {
    const auto outcome = connect_via(config(user, password));
    const auto named = url_with_credentials(config(user, password));
    EXPECT_EQ(outcome.error, fmt::format("Proxy {}: The proxy rejected the user name or password", named));
    EXPECT_EQ(outcome.error.find("wrong"), std::string::npos);
    EXPECT_EQ(outcome.clock, transport::ConnectFailure::Proxy);
  }
}

TEST_F(SquidProxy, RefusedConnect) {
  const auto outcome = connect_via(config("alice", kPassword), /*target_port=*/1);
  EXPECT_EQ(outcome.error, fmt::format("Proxy {}: The proxy refused the tunnel (403)", url_with_credentials(config("alice", kPassword))));
  EXPECT_EQ(outcome.clock, transport::ConnectFailure::Proxy);
}

// [SECTION] dante

class DanteProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = make_server_dir();
    port_ = free_port();
    with_users_ = geteuid() == 0;
    if (with_users_) {
      with_users_ = run_command({"useradd", "--no-create-home", "--no-user-group", "--shell", "/usr/sbin/nologin", test_user()});
      created_user_ = with_users_;
      if (with_users_) {
        const auto script = dir_->path() / "chpasswd.sh";
        write_with_mode(script, fmt::format("echo '{}:{}' | chpasswd\n", test_user(), kPassword), 0700);
        with_users_ = run_command({"/bin/sh", script.string()});
      }
    }
    write_with_mode(dir_->path() / "danted.log", "", 0666);
    const auto conf = fmt::format(
        "logoutput: {dir}/danted.log\n"
        "internal: 127.0.0.1 port = {port}\n"
        "external: 127.0.0.1\n"
        "clientmethod: none\n"
        "socksmethod: {method}\n"
        "user.privileged: root\n"
        "user.unprivileged: nobody\n"
        "client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}\n"
        "socks pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }}\n",
        fmt::arg("dir", dir_->path().string()), fmt::arg("port", port_), fmt::arg("method", with_users_ ? "username" : "none"));
    write_with_mode(dir_->path() / "danted.conf", conf);
    std::vector<std::string> args = {"/usr/sbin/danted", "-f", (dir_->path() / "danted.conf").string(), "-p",
                                     (dir_->path() / "danted.pid").string(), "-N", "1"};
    process_ = new ServerProcess(args, dir_->path() / "danted.out");
    ASSERT_TRUE(process_->started()) << "danted could not be started";
    ASSERT_TRUE(wait_until_accepting(port_)) << "danted did not start listening";
  }
  static void TearDownTestSuite() {
    delete process_;
    process_ = nullptr;
    if (created_user_) (void)run_command({"userdel", test_user()});
    dir_.reset();
  }

  static ProxyConfig config(ProxyKind kind, std::string password = kPassword) {
    if (!with_users_) return ProxyConfig::make(kind, "127.0.0.1", port_);
    return ProxyConfig::make(kind, "127.0.0.1", port_, test_user(), std::move(password));
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::uint16_t port_ = 0;
  static inline bool with_users_ = false;
  static inline bool created_user_ = false;
  static inline ServerProcess* process_ = nullptr;
};

TEST_F(DanteProxy, TunnelsWithNameOrAddress) {
  for (const auto kind : {ProxyKind::Socks5h, ProxyKind::Socks5}) {
    const auto outcome = connect_via(config(kind));
    EXPECT_EQ(outcome.error, "");
    EXPECT_FALSE(outcome.clock.has_value());
  }
}

TEST_F(DanteProxy, WrongPasswordIsRejected) {
  if (!with_users_) {
    GTEST_SKIP() << "dante's password check needs a system user, which only root can create";
  }
  const auto outcome = connect_via(config(ProxyKind::Socks5h, "wrong"));
  EXPECT_EQ(outcome.error, fmt::format("Proxy {}: The proxy rejected the user name or password",
                                       url_with_credentials(config(ProxyKind::Socks5h, "wrong"))));
  EXPECT_EQ(outcome.clock, transport::ConnectFailure::Proxy);
}

TEST_F(DanteProxy, TargetThatRefusesIsReported) {
  const auto outcome = connect_via(config(ProxyKind::Socks5h), free_port());
  EXPECT_EQ(outcome.error, fmt::format("Proxy {}: The host refused the proxy's connection",
                                       url_with_credentials(config(ProxyKind::Socks5h))));
  EXPECT_EQ(outcome.clock, transport::ConnectFailure::Proxy);
}

}  // namespace
}  // namespace orvo::proxy

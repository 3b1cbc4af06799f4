#include "framework/instance/instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace framework::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::support::read_file;
using testkit::support::write_file;

// [SECTION] fakes

// Time that moves only when the code under test sleeps.
class FakeClock final : public InstanceClock {
 public:
  time_point now() override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds duration, std::stop_token) override {
    std::function<void(std::size_t)> hook;
    std::size_t count = 0;
    {
      const std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      now_ += duration;
      hook = on_sleep;
      count = sleeps_.size();
    }
    if (hook) hook(count);
  }
  std::vector<std::chrono::nanoseconds> sleeps() {
    const std::lock_guard lock(mutex_);
    return sleeps_;
  }
  /// Runs after every sleep with the number of sleeps so far (on the sleeping thread).
  std::function<void(std::size_t)> on_sleep;

 private:
  std::mutex mutex_;
  time_point now_{std::chrono::hours(1)};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// What a running copy's grammar saw: accepts everything but "nope".
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> kept;
  std::atomic<int> wakes{0};
  AcceptRequest accept() {
    return [this](std::string_view request) {
      if (request == "nope") return false;
      const std::lock_guard lock(mutex);
      kept.emplace_back(request);
      return true;
    };
  }
  Wake wake() {
    return [this] { ++wakes; };
  }
  std::vector<std::string> snapshot() {
    const std::lock_guard lock(mutex);
    return kept;
  }
};

// [SECTION] raw sockets

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A safety limit only: every read below waits for an event that comes.
  set_socket_timeouts(fd, 10s);
  return fd;
}

void send_text(int fd, std::string_view bytes) {
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// Everything until the peer closes the connection.
std::string read_to_end(int fd) {
  std::string all;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<std::size_t>(got));
  return all;
}

// A listening socket on a port chosen by the system.
struct PortListener {
  int fd = -1;
  std::uint16_t port = 0;
  PortListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~PortListener() {
    if (fd >= 0) ::close(fd);
  }
  // Whether a connection is waiting to be accepted (without accepting it).
  [[nodiscard]] bool has_pending_connection() const {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  }
};

// A port nobody listens on: bound, read and closed again.
std::uint16_t closed_port() {
  const PortListener listener;
  return listener.port;
}

// Another program on the port that a stale key file names: it accepts every
// connection, records what it receives and answers with a made-up proof.
class ForeignListener {
 public:
  ForeignListener() {
    thread_ = std::thread([this] {
      while (true) {
        const int fd = ::accept(listener_.fd, nullptr, nullptr);
        if (fd < 0 || stop_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        set_socket_timeouts(fd, 10s);
        const auto hello = read_line(fd);
        send_text(fd, "orvo:proof " + std::string(64, 'b') + " " + std::string(64, 'c') + "\n");
        // Whatever else the start sends (it should send nothing more).
        ::shutdown(fd, SHUT_WR);
        const auto rest = read_to_end(fd);
        ::close(fd);
        const std::lock_guard lock(mutex_);
        received_ += hello + "\n" + rest;
        ++connections_;
      }
    });
  }
  ~ForeignListener() { finish(); }
  /// Serves the connections already made, then stops.
  void finish() {
    if (!thread_.joinable()) return;
    stop_ = true;
    ::close(connect_to(listener_.port));
    thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return listener_.port; }
  std::string received() {
    const std::lock_guard lock(mutex_);
    return received_;
  }
  int connections() {
    const std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  PortListener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  int connections_ = 0;
  std::thread thread_;
};

// [SECTION] fixture

class InstanceTest : public ::testing::Test {
 protected:
  // The lock goes before its folder does.
  void TearDown() override { lock_.reset(); }

  [[nodiscard]] Instance make(std::chrono::milliseconds patience = 2000ms,
                              std::chrono::milliseconds serve_limit = 1000ms,
                              std::shared_ptr<InstanceClock> clock = nullptr) const {
    ChannelTiming timing;
    timing.serve_limit = serve_limit;
    timing.retry_interval = 10ms;
    return Instance(folder_, "orvo:", patience, timing, InstanceHooks{std::move(clock), {}});
  }
  // A later start whose waiting is measured by `clock` instead of real time.
  [[nodiscard]] Instance later_start(std::shared_ptr<InstanceClock> clock,
                                     std::chrono::milliseconds patience = 3000ms) const {
    return make(patience, 1000ms, std::move(clock));
  }

  // Starts a running copy; keeps its lock for the test's duration.
  void start_running_copy(const Instance& instance) {
    auto outcome = instance.claim("show", recorder_.accept(), recorder_.wake());
    auto* primary = std::get_if<Primary>(&outcome);
    ASSERT_NE(primary, nullptr);
    ASSERT_TRUE(primary->lock.has_value());
    ASSERT_TRUE(primary->lock->listening());
    lock_ = std::move(primary->lock);
  }
  // Holds the lock the way another process would, without listening.
  void hold_lock_elsewhere(const Instance& instance) {
    auto attempt = instance.try_lock();
    ASSERT_TRUE(std::holds_alternative<Locked>(attempt));
    lock_ = std::move(std::get<Locked>(attempt).lock);
  }

  [[nodiscard]] std::string key() const {
    const auto text = read_file(folder_ / "instance.key");
    return text.substr(text.find('\n') + 1, 64);
  }
  [[nodiscard]] std::uint16_t port() const {
    return static_cast<std::uint16_t>(std::stoi(read_file(folder_ / "instance.key")));
  }

  // Opens a connection and checks the running copy's proof for a fresh
  // nonce; returns the connection and both nonces.
  struct Handshake {
    int fd = -1;
    std::string client_nonce;
    std::string server_nonce;
  };
  [[nodiscard]] Handshake handshake() const {
    Handshake h;
    h.fd = connect_to(port());
    h.client_nonce = std::string(48, '0') + "0123456789abcdef";
    send_text(h.fd, "orvo:hello " + h.client_nonce + "\n");
    const auto proof = read_line(h.fd);
    EXPECT_TRUE(proof.starts_with("orvo:proof ")) << proof;
    if (proof.size() != 11 + 64 + 1 + 64) return h;
    h.server_nonce = proof.substr(11, 64);
    EXPECT_EQ(proof.substr(11 + 65), running_copy_proof(key(), "orvo:", h.client_nonce, h.server_nonce));
    return h;
  }
  // A handshake, then `bytes`; returns everything the running copy answers.
  [[nodiscard]] std::string exchange(const std::function<std::string(const Handshake&)>& bytes) const {
    const auto h = handshake();
    send_text(h.fd, bytes(h));
    auto reply = read_to_end(h.fd);
    ::close(h.fd);
    return reply;
  }
  [[nodiscard]] std::string mac_of(const Handshake& h, std::string_view request) const {
    return request_mac(key(), "orvo:", h.server_nonce, h.client_nonce, request);
  }

  const testkit::support::TempDir temp_{"orvo-instance"};
  const fs::path folder_ = temp_ / "run";  // made by the code under test
  Recorder recorder_;
  std::optional<InstanceLock> lock_;
};

// [SECTION] hand-over

TEST_F(InstanceTest, ASecondClaimHandsItsRequestToTheRunningCopy) {
  const auto instance = make();
  start_running_copy(instance);
  const auto key_file = read_file(folder_ / "instance.key");
  EXPECT_EQ(key_file, std::to_string(port()) + "\n" + key() + "\n");
  EXPECT_EQ(key().find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / "instance.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the key is readable by the user only";

  const auto second = instance.claim("open 123456@u", Recorder{}.accept(), {});
  EXPECT_TRUE(std::holds_alternative<HandedOver>(second));
  EXPECT_EQ(recorder_.snapshot(), std::vector<std::string>{"open 123456@u"});
  EXPECT_EQ(recorder_.wakes.load(), 1);
}

TEST_F(InstanceTest, ADeclinedRequestIsNotAnsweredAndNotRetried) {
  const auto instance = make();
  start_running_copy(instance);
  auto clock = std::make_shared<FakeClock>();
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(later_start(clock).claim("nope", Recorder{}.accept(), {})));
  EXPECT_TRUE(clock->sleeps().empty()) << "a declined request is not tried again";
  const auto sent = instance.send("nope");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, Errc::declined);
  EXPECT_EQ(sent.error().text, "the running copy declined the request");
  EXPECT_EQ(recorder_.wakes.load(), 0);
}

TEST_F(InstanceTest, TheKeyNeverTravelsOverTheChannel) {
  const auto instance = make();
  start_running_copy(instance);
  // Read what a later start sends, through a relay between it and the copy.
  PortListener relay;
  const auto real_port = port();
  const auto real_key = key();
  std::string seen;
  std::thread relaying([&] {
    const int from = ::accept(relay.fd, nullptr, nullptr);
    const int to = connect_to(real_port);
    set_socket_timeouts(from, 10s);
    seen = read_line(from);                    // hello
    send_text(to, seen + "\n");
    send_text(from, read_line(to) + "\n");     // proof
    const auto mac = read_line(from);
    const auto request = read_line(from);
    seen += "\n" + mac + "\n" + request;
    send_text(to, mac + "\n" + request + "\n");
    send_text(from, read_to_end(to));
    ::close(to);
    ::close(from);
  });
  ASSERT_TRUE(instance.publish_key(relay.port, real_key));
  const auto reply = instance.send("show");
  relaying.join();
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, "ok");
  EXPECT_EQ(seen.find(real_key), std::string::npos) << seen;
  EXPECT_NE(seen.find("orvo:show"), std::string::npos) << seen;
}

TEST_F(InstanceTest, TheRunningCopyChecksTheMacPrefixAndLineShape) {
  const auto instance = make();
  start_running_copy(instance);
  using Builder = std::function<std::string(const Handshake&)>;
  struct Case {
    const char* what;
    Builder bytes;
    std::string reply;
  };
  const Case cases[] = {
      {"a proper request", [&](const Handshake& h) { return mac_of(h, "show") + "\norvo:show\n"; }, "orvo:ok\n"},
      {"\"\\r\" removed from the request",
       [&](const Handshake& h) { return mac_of(h, "show") + "\norvo:show\r\n"; }, "orvo:ok\n"},
      {"the MAC line must match exactly",
       [&](const Handshake& h) { return mac_of(h, "show") + "\r\norvo:show\n"; }, ""},
      {"a wrong MAC", [](const Handshake&) { return std::string(64, '0') + "\norvo:show\n"; }, ""},
      {"the key itself instead of a MAC", [&](const Handshake&) { return key() + "\norvo:show\n"; }, ""},
      {"the MAC of another request", [&](const Handshake& h) { return mac_of(h, "ping") + "\norvo:show\n"; }, ""},
      {"a wrong prefix", [&](const Handshake& h) { return mac_of(h, "show") + "\npellamy:show\n"; }, ""},
      {"not UTF-8", [&](const Handshake& h) { return mac_of(h, "sh\xff\xfeow") + "\norvo:sh\xff\xfeow\n"; }, ""},
      {"a declined request", [&](const Handshake& h) { return mac_of(h, "nope") + "\norvo:nope\n"; },
       "orvo!declined\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.bytes), c.reply) << c.what;
  EXPECT_EQ(recorder_.snapshot(), (std::vector<std::string>{"show", "show"}));
}

TEST_F(InstanceTest, ARequestOfOneConnectionCannotBeReplayedOnAnother) {
  const auto instance = make();
  start_running_copy(instance);
  std::string recorded;
  EXPECT_EQ(exchange([&](const Handshake& h) {
              recorded = mac_of(h, "show") + "\norvo:show\n";
              return recorded;
            }),
            "orvo:ok\n");
  EXPECT_EQ(exchange([&](const Handshake&) { return recorded; }), "") << "the new proof came with a new nonce";
  EXPECT_EQ(recorder_.snapshot(), std::vector<std::string>{"show"});
}

TEST_F(InstanceTest, OnlyAWellFormedHelloGetsAProof) {
  const auto instance = make();
  start_running_copy(instance);
  for (const std::string& hello : std::vector<std::string>{
           key() + "\norvo:show\n", "orvo:hello 12\n", "orvo:hello " + std::string(64, 'A') + "\n",
        "pellamy:hello " + std::string(64, 'a') + "\n", std::string(20000, 'a')}) {
    const int fd = connect_to(port());
    send_text(fd, hello);
    EXPECT_EQ(read_to_end(fd), "") << hello.substr(0, 80);
    ::close(fd);
  }
  EXPECT_TRUE(recorder_.snapshot().empty());
}

TEST_F(InstanceTest, ASlowPeerIsDroppedAndTheNextOneIsServed) {
  // The limit is a real-time one on a socket: long enough that a well-behaved
  // peer on a loaded machine (or under a sanitizer) is always served in time.
  const auto instance = make(2000ms, /*serve_limit=*/1000ms);
  start_running_copy(instance);
  // Half a request, then silence: the copy closes the connection without a
  // reply once its limit has passed (the read waits for that close).
  const auto slow = handshake();
  send_text(slow.fd, mac_of(slow, "show").substr(0, 10));
  EXPECT_EQ(read_to_end(slow.fd), "");
  ::close(slow.fd);
  EXPECT_EQ(exchange([&](const Handshake& h) { return mac_of(h, "ping") + "\norvo:ping\n"; }), "orvo:ok\n");
  EXPECT_EQ(recorder_.snapshot(), std::vector<std::string>{"ping"});
}

TEST_F(InstanceTest, OversizedRequestsAreDropped) {
  const auto instance = make();
  start_running_copy(instance);
  EXPECT_EQ(exchange([](const Handshake&) { return std::string(20000, 'a'); }), "");
  EXPECT_TRUE(recorder_.snapshot().empty());
}

TEST_F(InstanceTest, SendReadsTheKeyFileStrictly) {
  const auto instance = make();
  hold_lock_elsewhere(instance);
  struct Case {
    std::string content;
    bool damaged;
  };
  const Case cases[] = {
      {"-1\nkey\n", true}, {"65536\nkey\n", true}, {"\nkey\n", true}, {"80", true},
      {"12a\nkey\n", true}, {"+1\nkey\n", false},  {"1\n\n", false},
  };
  for (const auto& c : cases) {
    write_file(folder_ / "instance.key", c.content);
    const auto sent = instance.send("show");
    ASSERT_FALSE(sent) << c.content;
    EXPECT_EQ(sent.error().text == "the instance key file is damaged", c.damaged) << c.content << sent.error().text;
  }
  fs::remove(folder_ / "instance.key");
  const auto missing = instance.send("show");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

TEST_F(InstanceTest, ARequestOfTwoLinesNeverReachesTheNetwork) {
  const auto instance = make();
  const auto sent = instance.send("show\nopen 1");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, Errc::invalid_input);
  EXPECT_EQ(sent.error().text, "a request is one line");
  EXPECT_FALSE(fs::exists(folder_)) << "not even the key file was looked for";
}

// [SECTION] stale key files

TEST_F(InstanceTest, AStaleKeyFileIsRetriedUntilThePatienceRunsOut) {
  const auto instance = make();
  hold_lock_elsewhere(instance);
  ASSERT_TRUE(instance.publish_key(closed_port(), std::string(64, 'a')));
  auto clock = std::make_shared<FakeClock>();
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(later_start(clock, 200ms).claim("show", Recorder{}.accept(), {})));
  // One attempt at once, then one after each 10 ms pause until 200 ms have passed.
  EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::nanoseconds>(20, 10ms));
  const auto sent = instance.send("show");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, std::errc::connection_refused);
}

TEST_F(InstanceTest, AStaleKeyFileWithAFreeLockMakesThisStartTheRunningCopy) {
  // The copy that wrote the key file has ended; another program listens on
  // its port now. Nothing is sent there: the lock is free, so this start
  // runs, and a delivery-only start reports that nothing runs.
  const auto instance = make();
  const PortListener other_program;
  fs::create_directories(folder_);
  ASSERT_TRUE(instance.publish_key(other_program.port, std::string(64, 'a')));

  const auto sent = instance.send("reload-themes");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, Errc::not_running);
  EXPECT_EQ(sent.error().code, std::errc::connection_refused) << "reads like a refused connection";

  auto outcome = instance.claim("show", recorder_.accept(), recorder_.wake());
  auto* primary = std::get_if<Primary>(&outcome);
  ASSERT_NE(primary, nullptr);
  ASSERT_TRUE(primary->lock.has_value());
  EXPECT_NE(port(), other_program.port) << "the copy published its own port";
  EXPECT_FALSE(other_program.has_pending_connection()) << "the other program was never contacted";
}

TEST_F(InstanceTest, AListenerThatCannotProveTheKeyLearnsNothing) {
  // The lock is held, but the key file names another program's port: the
  // later start sends its hello, finds the proof wrong and sends nothing
  // more, attempt after attempt, until its patience runs out.
  const auto instance = make();
  hold_lock_elsewhere(instance);
  ForeignListener foreign;
  const std::string secret(64, 'e');
  ASSERT_TRUE(instance.publish_key(foreign.port(), secret));
  auto clock = std::make_shared<FakeClock>();
  const auto outcome = later_start(clock, 50ms).claim("open 4915123456@u", Recorder{}.accept(), {});
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(outcome));

  const auto sent = instance.send("reload-themes");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, Errc::invalid_data);
  EXPECT_EQ(sent.error().text, "the channel is not the app's");

  foreign.finish();
  const auto received = foreign.received();
  EXPECT_EQ(foreign.connections(), 7) << "six attempts of the claim, one send";
  EXPECT_EQ(received.find(secret), std::string::npos);
  EXPECT_EQ(received.find("open"), std::string::npos) << received;
  EXPECT_EQ(received.find("reload-themes"), std::string::npos) << received;
  std::stringstream lines(received);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.starts_with("orvo:hello ")) << "only hellos reach it: " << line;
  }
}

TEST_F(InstanceTest, ALaterStartTakesTheLockWhenTheRunningCopyEndsWhileItWaits) {
  const auto instance = make();
  hold_lock_elsewhere(instance);
  ASSERT_TRUE(instance.publish_key(closed_port(), std::string(64, 'a')));
  auto clock = std::make_shared<FakeClock>();
  clock->on_sleep = [this](std::size_t count) {
    if (count == 3) lock_.reset();  // the running copy ends
  };
  auto outcome = later_start(clock).claim("show", recorder_.accept(), {});
  auto* primary = std::get_if<Primary>(&outcome);
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->lock.has_value() && primary->lock->listening());
  EXPECT_EQ(clock->sleeps().size(), 3u);
}

// [SECTION] the lock

TEST_F(InstanceTest, OfTwoSimultaneousStartsOneRunsAndOneHandsOver) {
  const auto instance = make(/*patience=*/3000ms);
  Recorder first;
  Recorder second;
  std::optional<ClaimOutcome> a;
  std::optional<ClaimOutcome> b;
  std::thread ta([&] { a = instance.claim("show", first.accept(), first.wake()); });
  std::thread tb([&] { b = instance.claim("ping", second.accept(), second.wake()); });
  ta.join();
  tb.join();
  const bool a_runs = std::holds_alternative<Primary>(*a);
  const bool b_runs = std::holds_alternative<Primary>(*b);
  ASSERT_NE(a_runs, b_runs) << "exactly one becomes the running copy";
  EXPECT_TRUE(std::holds_alternative<HandedOver>(a_runs ? *b : *a));
  EXPECT_EQ((a_runs ? first : second).snapshot(), std::vector<std::string>{a_runs ? "ping" : "show"});
}

TEST_F(InstanceTest, OnlyOneOfTwoLocksIsGranted) {
  const auto instance = make();
  auto first = instance.try_lock();
  auto second = instance.try_lock();
  EXPECT_TRUE(std::holds_alternative<Locked>(first));
  EXPECT_TRUE(std::holds_alternative<Busy>(second));
  EXPECT_EQ(instance.held_elsewhere(), true);
  first = Busy{};  // closing the file releases the lock
  EXPECT_EQ(instance.held_elsewhere(), false);
  EXPECT_TRUE(std::holds_alternative<Locked>(instance.try_lock()));
}

TEST_F(InstanceTest, AFolderThatCannotBeMadeRunsUnguarded) {
  write_file(folder_, "a file where the run folder should be");
  const auto outcome = make().claim("show", Recorder{}.accept(), {});
  const auto* primary = std::get_if<Primary>(&outcome);
  ASSERT_NE(primary, nullptr);
  EXPECT_FALSE(primary->lock.has_value());
}

TEST_F(InstanceTest, WhenTheListenerCannotStartTheLockIsKept) {
  const auto instance = make();
  write_file(folder_ / "instance.key", std::to_string(closed_port()) + "\n" + std::string(64, 'a') + "\n");
  fs::create_directories(folder_ / "instance.key.partial");  // the key file cannot be written
  auto outcome = instance.claim("show", Recorder{}.accept(), {});
  auto* primary = std::get_if<Primary>(&outcome);
  ASSERT_NE(primary, nullptr);
  ASSERT_TRUE(primary->lock.has_value()) << "no second copy may run on the same data";
  EXPECT_FALSE(primary->lock->listening());
  EXPECT_FALSE(fs::exists(folder_ / "instance.key")) << "the stale key file is gone";
  EXPECT_TRUE(std::holds_alternative<Busy>(instance.try_lock()));
  auto clock = std::make_shared<FakeClock>();
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(later_start(clock, 30ms).claim("show", Recorder{}.accept(), {})));
}

TEST_F(InstanceTest, TheKeyFileGoesWhenTheRunningCopyEnds) {
  const auto instance = make();
  start_running_copy(instance);
  ASSERT_TRUE(fs::exists(folder_ / "instance.key"));
  lock_.reset();
  EXPECT_FALSE(fs::exists(folder_ / "instance.key"));
  EXPECT_TRUE(fs::exists(folder_ / "instance.lock")) << "the lock file itself stays";
  const auto sent = instance.send("show");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, Errc::not_running);
}

// [SECTION] the listener loop

TEST_F(InstanceTest, FailingAcceptsBackOffBetweenAttempts) {
  auto clock = std::make_shared<FakeClock>();
  std::stop_source stop;
  std::vector<InstanceClock::time_point> attempts;
  int connections_left = 1;
  const PortListener listener;
  ChannelTiming timing;
  timing.accept_backoff_first = 10ms;
  timing.accept_backoff_limit = 100ms;
  // Eight failures, one connection (closed at once by its peer), three more
  // failures, then the loop is stopped.
  InstanceHooks hooks{clock, [&](int) -> int {
                        attempts.push_back(clock->now());
                        const auto count = attempts.size();
                        if (count == 9 && connections_left-- > 0) {
                          int pair[2];
                          EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
                          ::close(pair[1]);
                          return pair[0];
                        }
                        if (count == 12) stop.request_stop();
                        errno = EMFILE;
                        return -1;
                      }};
  const Instance instance(folder_, "orvo:", 1s, timing, std::move(hooks));
  Recorder recorder;
  instance.serve(listener.fd, std::string(64, 'a'), recorder.accept(), recorder.wake(), stop.get_token());

  const std::vector<std::chrono::nanoseconds> expected = {10ms, 20ms, 40ms, 80ms, 100ms, 100ms, 100ms, 100ms,
                                                          10ms, 20ms};
  EXPECT_EQ(clock->sleeps(), expected) << "doubling pauses up to the limit; a success starts over";
  ASSERT_EQ(attempts.size(), 12u);
  for (std::size_t i = 1; i < 8; ++i) EXPECT_GT(attempts[i], attempts[i - 1]) << "no attempt without a pause";
  EXPECT_TRUE(recorder.snapshot().empty());
}

// [SECTION] channel pieces

TEST(ChannelKey, IsSixtyFourFreshHexDigits) {
  const auto a = new_channel_key();
  const auto b = new_channel_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(ChannelMacs, AreHmacSha256OverTheirLabelledFields) {
  const std::string key(64, 'k');
  const std::string client(64, 'a');
  const std::string server(64, 'b');
  EXPECT_EQ(running_copy_proof(key, "orvo:", client, server),
            "41516610a9efd2d078814670ceaaf791704f5a737f59e2bd96df4900c279aea1");
  EXPECT_EQ(request_mac(key, "orvo:", server, client, "show"),
            "fb0f3882bf4a8019f8736ea267840fe0cabe3e8ffe25f653cc5aaf80e0eb89e9");
  // The labels keep a proof from ever passing as a request's MAC.
  EXPECT_NE(running_copy_proof(key, "orvo:", server, client), request_mac(key, "orvo:", server, client, ""));
}

TEST(Replies, DeclinedDropsOneTrailingColon) {
  EXPECT_EQ(Instance("/x", "orvo:", 1s).declined_reply(), "orvo!declined\n");
  EXPECT_EQ(Instance("/x", "orvo", 1s).declined_reply(), "orvo!declined\n");
  EXPECT_EQ(Instance("/x", "orvo:", 1s).accepted_reply(), "orvo:ok\n");
}

}  // namespace
}  // namespace framework::instance

#include "framework/instance/instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace framework::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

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

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvo-instance-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
              "run";
    fs::remove_all(folder_.parent_path());
  }
  void TearDown() override { fs::remove_all(folder_.parent_path()); }

  [[nodiscard]] Instance make(std::chrono::milliseconds patience = 2000ms,
                              std::chrono::milliseconds serve_limit = 1000ms) const {
    ChannelTiming timing;
    timing.serve_limit = serve_limit;
    timing.retry_interval = 10ms;
    return Instance(folder_, "orvo:", patience, timing);
  }

  // Starts a running copy; keeps its lock for the test's duration.
  void start_running_copy(const Instance& instance) {
    auto outcome = instance.claim("show", recorder_.accept(), recorder_.wake());
    auto* primary = std::get_if<Primary>(&outcome);
    ASSERT_NE(primary, nullptr);
    ASSERT_TRUE(primary->lock.has_value());
    lock_ = std::move(primary->lock);
  }

  [[nodiscard]] std::string key() const {
    const auto text = read_file(folder_ / "instance.key");
    return text.substr(text.find('\n') + 1, 64);
  }
  [[nodiscard]] std::uint16_t port() const {
    return static_cast<std::uint16_t>(std::stoi(read_file(folder_ / "instance.key")));
  }

  // Sends raw bytes to the running copy and returns everything it answers.
  [[nodiscard]] std::string exchange(std::string_view bytes, std::chrono::milliseconds pause_after = 0ms) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(pause_after);
    set_socket_timeouts(fd, 5s);
    std::string reply;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return reply;
  }

  fs::path folder_;
  Recorder recorder_;
  std::optional<InstanceLock> lock_;
};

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
  const auto instance = make(/*patience=*/10s);
  start_running_copy(instance);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(instance.claim("nope", Recorder{}.accept(), {})));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  const auto sent = instance.send("nope");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, Errc::declined);
  EXPECT_EQ(sent.error().text, "the running copy declined the request");
  EXPECT_EQ(recorder_.wakes.load(), 0);
}

TEST_F(InstanceTest, TheRunningCopyChecksKeyPrefixAndLineShape) {
  const auto instance = make();
  start_running_copy(instance);
  const std::string k = key();
  struct Case {
    std::string bytes;
    std::string reply;
  };
  const Case cases[] = {
      {k + "\norvo:show\n", "orvo:ok\n"},
      {k + "\norvo:show\r\n", "orvo:ok\n"},            // "\r" removed from the request
      {k + "\r\norvo:show\n", ""},                      // the key line must match exactly
      {std::string(64, '0') + "\norvo:show\n", ""},     // wrong key
      {k.substr(0, 63) + "\norvo:show\n", ""},          // short key
      {k + "\npellamy:show\n", ""},                     // wrong prefix
      {k + "\norvo:sh\xff\xfeow\n", ""},                // not UTF-8
      {k + "\norvo:nope\n", "orvo!declined\n"},
      {"orvo:show\n" + k + "\n", ""},                   // lines in the wrong order
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.bytes), c.reply) << c.bytes;
  EXPECT_EQ(recorder_.snapshot(), (std::vector<std::string>{"show", "show"}));
}

TEST_F(InstanceTest, ASlowPeerIsDroppedAndTheNextOneIsServed) {
  const auto instance = make(2000ms, /*serve_limit=*/50ms);
  start_running_copy(instance);
  // Half a request, then silence past the limit: closed without a reply.
  EXPECT_EQ(exchange(key() + "\norvo:sh", /*pause_after=*/200ms), "");
  EXPECT_EQ(exchange(key() + "\norvo:ping\n"), "orvo:ok\n");
  EXPECT_EQ(recorder_.snapshot(), std::vector<std::string>{"ping"});
}

TEST_F(InstanceTest, OversizedRequestsAreDropped) {
  const auto instance = make();
  start_running_copy(instance);
  EXPECT_EQ(exchange(key() + std::string(20000, 'a')), "");
  EXPECT_TRUE(recorder_.snapshot().empty());
}

TEST_F(InstanceTest, SendReadsTheKeyFileStrictly) {
  const auto instance = make();
  fs::create_directories(folder_);
  struct Case {
    std::string content;
    bool damaged;
  };
  const Case cases[] = {
      {"-1\nkey\n", true}, {"65536\nkey\n", true}, {"\nkey\n", true}, {"80", true},
      {"12a\nkey\n", true}, {"+1\nkey\n", false},  {"1\n\n", false},
  };
  for (const auto& c : cases) {
    std::ofstream(folder_ / "instance.key", std::ios::trunc) << c.content;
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

TEST_F(InstanceTest, AStaleKeyFileIsRetriedUntilThePatienceRunsOut) {
  const auto instance = make(/*patience=*/200ms);
  auto holder = instance.try_lock();
  ASSERT_TRUE(std::holds_alternative<Locked>(holder));
  // A port nobody listens on: bind one, read it, close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  ASSERT_TRUE(instance.publish_key(ntohs(address.sin_port), std::string(64, 'a')));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(instance.claim("show", Recorder{}.accept(), {})));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  const auto sent = instance.send("show");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, std::errc::connection_refused);
}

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
  first = Busy{};  // closing the file releases the lock
  EXPECT_TRUE(std::holds_alternative<Locked>(instance.try_lock()));
}

TEST_F(InstanceTest, AFolderThatCannotBeMadeRunsUnguarded) {
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "a file where the run folder should be";
  const auto outcome = make().claim("show", Recorder{}.accept(), {});
  const auto* primary = std::get_if<Primary>(&outcome);
  ASSERT_NE(primary, nullptr);
  EXPECT_FALSE(primary->lock.has_value());
}

TEST_F(InstanceTest, WhenTheListenerCannotStartTheLockIsReleased) {
  const auto instance = make();
  fs::create_directories(folder_ / "instance.key.partial");  // the key file cannot be written
  const auto outcome = instance.claim("show", Recorder{}.accept(), {});
  const auto* primary = std::get_if<Primary>(&outcome);
  ASSERT_NE(primary, nullptr);
  EXPECT_FALSE(primary->lock.has_value());
  EXPECT_TRUE(std::holds_alternative<Locked>(instance.try_lock())) << "a third start becomes the running copy";
}

TEST(ChannelKey, IsSixtyFourFreshHexDigits) {
  const auto a = new_channel_key();
  const auto b = new_channel_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(Replies, DeclinedDropsOneTrailingColon) {
  EXPECT_EQ(Instance("/x", "orvo:", 1s).declined_reply(), "orvo!declined\n");
  EXPECT_EQ(Instance("/x", "orvo", 1s).declined_reply(), "orvo!declined\n");
  EXPECT_EQ(Instance("/x", "orvo:", 1s).accepted_reply(), "orvo:ok\n");
}

}  // namespace
}  // namespace framework::instance

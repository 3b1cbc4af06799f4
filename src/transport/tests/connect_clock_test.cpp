#include "src/transport/connect_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/support/io_error.h"
#include "src/transport/address_order.h"
#include "src/transport/connect_any.h"

namespace orvo::transport {
namespace {

using ferrule::ferrobase::support::IoKind;

TEST(ConnectClock, MarkReplacesAndClearEmpties) {
  ConnectClock clock;
  EXPECT_FALSE(clock.latest().has_value());
  const auto before = std::chrono::steady_clock::now();
  clock.mark(ConnectFailure::Network);
  clock.mark(ConnectFailure::Proxy);
  const auto latest = clock.latest();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->failure_class, ConnectFailure::Proxy);
  EXPECT_GE(latest->at, before);
  clock.clear();
  EXPECT_FALSE(clock.latest().has_value());
}

TEST(ConnectClock, ClassOfErrorKinds) {
  const struct {
    std::error_code kind;
    ConnectFailure fallback;
    ConnectFailure expected;
  } cases[] = {
      {std::make_error_code(std::errc::host_unreachable), ConnectFailure::Service, ConnectFailure::Network},
      {std::error_code(ENETUNREACH, std::system_category()), ConnectFailure::Proxy, ConnectFailure::Network},
      {std::make_error_code(std::errc::address_not_available), ConnectFailure::Service, ConnectFailure::Network},
      {std::make_error_code(std::errc::network_down), ConnectFailure::Proxy, ConnectFailure::Network},
      {std::make_error_code(std::errc::connection_refused), ConnectFailure::Service, ConnectFailure::Service},
      {std::make_error_code(std::errc::timed_out), ConnectFailure::Proxy, ConnectFailure::Proxy},
      {IoError::of_kind(IoKind::Other, "The proxy failed").code, ConnectFailure::Proxy, ConnectFailure::Proxy},
  };
  for (const auto& c : cases) EXPECT_EQ(class_of(c.kind, c.fallback), c.expected) << c.kind.message();
}

TEST(Addresses, InterleaveFamilies) {
  auto v6 = [](const std::string& a) { return a.ends_with("6"); };
  const struct {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"A4", "B4", "C6"}, {"A4", "C6", "B4"}},
      {{"A6", "B6", "C4", "D4"}, {"A6", "C4", "B6", "D4"}},
      {{"A4", "B4", "C4"}, {"A4", "B4", "C4"}},
      {{"A6", "B6"}, {"A6", "B6"}},
      {{}, {}},
      {{"A4", "B6", "C6", "D6"}, {"A4", "B6", "C6", "D6"}},
  };
  for (const auto& c : cases) EXPECT_EQ(interleave_families(c.in, v6), c.out);
}

TEST(Addresses, NoAnswerErrorTexts) {
  const std::vector<std::string> failures = {"192.0.2.7:443: Connection refused", "[2001:db8::7]:443: timed out"};
  const auto error = no_answer_error(failures, std::make_error_code(std::errc::timed_out));
  EXPECT_EQ(error.text, "no address answered: 192.0.2.7:443: Connection refused; [2001:db8::7]:443: timed out");
  EXPECT_EQ(error.code, std::errc::timed_out);
  EXPECT_EQ(no_answer_error({}, std::error_code()).text, "the host resolved to no address");
  const auto other = IoError::of_kind(IoKind::Other, "The proxy failed");
  EXPECT_EQ(other.text, "The proxy failed");
  EXPECT_TRUE(other.is(IoKind::Other));
  EXPECT_FALSE(error.is(IoKind::Other));
}

}  // namespace
}  // namespace orvo::transport

// The server's notifications of the phone's progress with a pairing code:
// which primary_hello starts the completion (and how often), which are
// ignored and why, and refresh_code; plus the <notification> handler that
// routes them.
#include "ferrule/src/pair_code/link_code_notification.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/pair_code/ephemeral_wrap.h"
#include "ferrule/src/pair_code/tests/pair_code_fixture.h"
#include "testkit/localservice/fake_phone.h"
#include "testkit/localservice/pairing_stanzas.h"

namespace ferrule::pair_code::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using KeyPair = ferrule::ferrobase::libsignal::store::KeyPair;
using Bytes = std::vector<std::uint8_t>;
namespace phone_side = testkit::localservice;
namespace service = testkit::localservice::pairing_stanzas;

constexpr std::string_view kLinkCode = "4HJ7WQ2P";
const Bytes kLinkRef = {'l', 'i', 'n', 'k', 7};

Node link_reg_notification(Node reg) {
  return NodeBuilder("notification").attr("type", "link_code_companion_reg").attr("id", "n-1").children({std::move(reg)}).build();
}

Node bytes_child(std::string_view tag, Bytes content) { return NodeBuilder(tag).bytes(std::move(content)).build(); }

/// A primary_hello whose three children have the given sizes (a size of
/// none leaves the child out).
Node hello_with(std::optional<std::size_t> wrapped, std::optional<std::size_t> identity, std::optional<Bytes> ref) {
  std::vector<Node> children;
  if (wrapped) children.push_back(bytes_child("link_code_pairing_wrapped_primary_ephemeral_pub", Bytes(*wrapped, 1)));
  if (identity) children.push_back(bytes_child("primary_identity_pub", Bytes(*identity, 2)));
  if (ref) children.push_back(bytes_child("link_code_pairing_ref", *ref));
  return link_reg_notification(
      NodeBuilder("link_code_companion_reg").attr("stage", "primary_hello").children(std::move(children)).build());
}

Node refresh_notification(const Bytes& ref, std::optional<std::string_view> force) {
  auto reg = NodeBuilder("link_code_companion_reg").attr("stage", "refresh_code");
  if (force) reg = std::move(reg).attr("force_manual_refresh", *force);
  return link_reg_notification(std::move(reg).children({bytes_child("link_code_pairing_ref", ref)}).build());
}

class LinkCodeNotificationTest : public PairCodeFixture {
 protected:
  void SetUp() override {
    PairCodeFixture::SetUp();
    ASSERT_TRUE(client_->install_pair_code_slot(slot_));
    ASSERT_TRUE(client_->install_qr_rotation_slot(qr_slot_));
    auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
    ephemeral_ = std::make_shared<const KeyPair>(KeyPair::generate(random));
    set_state(waiting(0));
    const auto wrapped = ferrule::ferrobase::pair_code::wrap_ephemeral_pub(ephemeral_->public_key, kLinkCode);
    auto hello = phone_.accept_code(wrapped, kLinkCode);
    ASSERT_TRUE(hello.has_value());
    valid_hello_ = service::primary_hello("n-2", kLinkRef, hello->wrapped_primary_ephemeral, hello->primary_identity_key, 1);
  }

  Waiting waiting(std::uint32_t attempt) {
    return Waiting{.pairing_ref = kLinkRef,
                   .phone = "15551230001",
                   .code = std::string(kLinkCode),
                   .ephemeral = ephemeral_,
                   .expires_at = now_ns() + 180'000'000'000ULL,
                   .attempt = attempt};
  }

  LinkCodeOutcome handle(Node notification) {
    auto task = [](std::shared_ptr<Client> c, Node n) -> Task<LinkCodeOutcome> {
      co_return co_await handle_link_code_companion_reg(std::move(c), n);
    };
    auto done = start(task(client_, std::move(notification)));
    drive_until([&] { return done->has_value(); });
    return done->value_or(LinkCodeOutcome::Ignored);
  }

  std::uint32_t attempt_now() {
    const auto current = state();
    const auto* w = std::get_if<Waiting>(&current);
    return w != nullptr ? w->attempt : 999;
  }

  phone_side::FakePhone phone_ = phone_side::FakePhone::create(phone_side::KeySource::from_seed("link"), 15551230001);
  std::shared_ptr<const KeyPair> ephemeral_;
  Node valid_hello_;
};

TEST_F(LinkCodeNotificationTest, AnAcceptedHelloCountsAnAttemptAndSendsTheFinish) {
  LogCapture log("ferrule::pair_code");
  EXPECT_EQ(handle(valid_hello_), LinkCodeOutcome::Stage2Started);
  EXPECT_EQ(attempt_now(), 1U);
  drive_until([&] { return !written_stage("companion_finish").empty(); });
  const auto finish = service::read_companion_finish(written_stage("companion_finish").front());
  ASSERT_TRUE(finish.has_value()) << finish.error();
  EXPECT_EQ(finish->pairing_ref, kLinkRef);
  EXPECT_TRUE(phone_.open_key_bundle(finish->wrapped_key_bundle).has_value()) << "the phone opens what stage 2 sent";
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Phone confirmed code entry, processing stage 2")));
}

TEST_F(LinkCodeNotificationTest, MalformedHellosAreIgnoredBeforeTheStateIsRead) {
  struct Case {
    std::optional<std::size_t> wrapped;
    std::optional<std::size_t> identity;
    std::optional<Bytes> ref;
    std::string_view warning;
  };
  const std::vector<Case> cases = {
      {79, 32, kLinkRef, "Missing or invalid primary wrapped ephemeral pub in notification"},
      {81, 32, kLinkRef, "Missing or invalid primary wrapped ephemeral pub in notification"},
      {std::nullopt, 32, kLinkRef, "Missing or invalid primary wrapped ephemeral pub in notification"},
      {80, 31, kLinkRef, "Missing or invalid primary identity pub in notification"},
      {80, 33, kLinkRef, "Missing or invalid primary identity pub in notification"},
      {80, 32, std::nullopt, "primary_hello missing link_code_pairing_ref"},
  };
  for (const auto& c : cases) {
    LogCapture log("ferrule::pair_code");
    EXPECT_EQ(handle(hello_with(c.wrapped, c.identity, c.ref)), LinkCodeOutcome::Ignored) << c.warning;
    EXPECT_THAT(log.lines(), Contains(HasSubstr(std::string(c.warning))));
    EXPECT_EQ(attempt_now(), 0U);
  }
  settle();
  EXPECT_TRUE(written_stage("companion_finish").empty());
}

TEST_F(LinkCodeNotificationTest, StaleHellosChangeNothing) {
  {
    LogCapture log("ferrule::pair_code");
    EXPECT_EQ(handle(hello_with(80, 32, Bytes{'o', 't', 'h', 'e', 'r'})), LinkCodeOutcome::Ignored);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("primary_hello ref does not match the outstanding request; ignoring")));
  }
  {
    // 2.5 s past the expiry reports whole seconds.
    set_state(waiting(0));
    advance(182'500ms);
    LogCapture log("ferrule::pair_code");
    EXPECT_EQ(handle(valid_hello_), LinkCodeOutcome::Ignored);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("primary_hello arrived 2s after the code expired; ignoring")));
    EXPECT_EQ(attempt_now(), 0U);
  }
  {
    set_state(Idle{});
    LogCapture log("ferrule::pair_code");
    EXPECT_EQ(handle(valid_hello_), LinkCodeOutcome::Ignored);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Received primary_hello but not in waiting state")));
    EXPECT_TRUE(std::holds_alternative<Idle>(state()));
  }
}

TEST_F(LinkCodeNotificationTest, AHelloExactlyAtTheExpiryIsAccepted) {
  auto at_expiry = waiting(0);
  at_expiry.expires_at = now_ns();
  set_state(at_expiry);
  EXPECT_EQ(handle(valid_hello_), LinkCodeOutcome::Stage2Started);
}

TEST_F(LinkCodeNotificationTest, TheFourthHelloForOneCodeIsRefused) {
  set_state(waiting(2));
  EXPECT_EQ(handle(valid_hello_), LinkCodeOutcome::Stage2Started);
  EXPECT_EQ(attempt_now(), 3U);
  LogCapture log("ferrule::pair_code");
  EXPECT_EQ(handle(valid_hello_), LinkCodeOutcome::Ignored);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Exceeded max primary_hello attempts for this code; abandoning")));
  EXPECT_EQ(attempt_now(), 3U) << "the request stays waiting";
}

TEST_F(LinkCodeNotificationTest, ARefreshOfTheOutstandingCodeEndsItAndTellsTheApplication) {
  struct Case {
    std::optional<std::string_view> force;
    bool force_manual;
  };
  for (const auto& c : std::vector<Case>{{"true", true}, {"TRUE", false}, {std::nullopt, false}}) {
    set_state(waiting(0));
    const auto before = events_->all<ferrule::events::PairCodeRefreshRequired>().size();
    EXPECT_EQ(handle(refresh_notification(kLinkRef, c.force)), LinkCodeOutcome::Refreshed);
    EXPECT_TRUE(std::holds_alternative<Idle>(state()));
    const auto refreshed = events_->all<ferrule::events::PairCodeRefreshRequired>();
    ASSERT_EQ(refreshed.size(), before + 1);
    EXPECT_EQ(refreshed.back().force_manual, c.force_manual) << c.force.value_or("(none)");
  }
  // The refreshed code's hello now finds nothing waiting.
  LogCapture log("ferrule::pair_code");
  EXPECT_EQ(handle(valid_hello_), LinkCodeOutcome::Ignored);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Received primary_hello but not in waiting state")));
}

TEST_F(LinkCodeNotificationTest, ARefreshOfAnotherCodeLeavesTheOutstandingOne) {
  LogCapture log("ferrule::pair_code");
  EXPECT_EQ(handle(refresh_notification(Bytes{'x'}, "true")), LinkCodeOutcome::Ignored);
  EXPECT_EQ(attempt_now(), 0U);
  EXPECT_TRUE(events_->all<ferrule::events::PairCodeRefreshRequired>().empty());
  EXPECT_THAT(log.lines(), Contains(HasSubstr("refresh_code ref does not match the outstanding request; ignoring")));
}

TEST_F(LinkCodeNotificationTest, UnknownStagesAndOtherNotificationsAreLeftAlone) {
  {
    LogCapture log("ferrule::pair_code");
    EXPECT_EQ(handle(link_reg_notification(NodeBuilder("link_code_companion_reg").attr("stage", "other").build())),
              LinkCodeOutcome::Ignored);
    EXPECT_EQ(handle(link_reg_notification(NodeBuilder("link_code_companion_reg").build())), LinkCodeOutcome::Ignored);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Ignoring link_code_companion_reg notification with stage other")));
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Ignoring link_code_companion_reg notification with stage none")));
  }
  // Only the first registration child counts.
  auto two = NodeBuilder("notification")
                 .attr("type", "link_code_companion_reg")
                 .children({NodeBuilder("link_code_companion_reg").attr("stage", "other").build(),
                            *valid_hello_.children()->begin()})
                 .build();
  EXPECT_EQ(handle(two), LinkCodeOutcome::Ignored);
  EXPECT_EQ(attempt_now(), 0U);

  LinkCodeNotificationHandler handler;
  EXPECT_EQ(handler.tag(), "notification");
  auto route = [](LinkCodeNotificationHandler* h, std::shared_ptr<Client> c, Node n) -> Task<bool> {
    const auto outcome = co_await h->handle(std::move(c), std::make_shared<const Node>(std::move(n)));
    co_return outcome.recognised;
  };
  auto other = start(route(&handler, client_, NodeBuilder("notification").attr("type", "devices").build()));
  auto ours = start(route(&handler, client_, valid_hello_));
  drive_until([&] { return other->has_value() && ours->has_value(); });
  EXPECT_FALSE(**other);
  EXPECT_TRUE(**ours);
  EXPECT_EQ(attempt_now(), 1U);
}

}  // namespace
}  // namespace ferrule::pair_code::test

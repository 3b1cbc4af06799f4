// retry_handler_test.cpp - the first steps of answering a retry receipt:
// malformed receipts, the attempt limit, one answer per (chat, message,
// device) in flight, and the device-list sync of an unknown device.
#include "ferrule/src/retry/handling/handle_retry_receipt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/src/client/tests/client_fixture.h"

namespace ferrule::retry::handling {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;

Node rh_receipt(std::optional<std::string> id, std::optional<std::string> count, bool with_retry = true) {
  std::vector<Node> children;
  if (with_retry) {
    auto retry = NodeBuilder("retry").attr("v", "1");
    if (id) retry = std::move(retry).attr("id", *id);
    if (count) retry = std::move(retry).attr("count", *count);
    children.push_back(std::move(retry).build());
  }
  return NodeBuilder("receipt")
      .attr_jid("from", *Jid::parse("15550001111:2@u.zaravuzu.net"))
      .attr("id", id.value_or("X"))
      .attr("type", "retry")
      .children(std::move(children))
      .build();
}

class RetryHandlerTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    RetryServices services;
    services.check_device = [this](ClientPtr, Jid user, std::uint16_t device) -> Task<bool> {
      checks_.push_back(user.with_device(device).to_string());
      if (gate_) {
        auto waiting = gate_->cancelled();
        static_cast<void>(co_await std::move(waiting));
      }
      co_return false;
    };
    services.queue_device_sync = [this](ClientPtr, Jid user, bool offline) {
      syncs_.push_back(user.to_string() + (offline ? " offline" : " live"));
    };
    state_ = std::make_shared<RetryState>(
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_), std::move(services));
  }

  std::shared_ptr<std::optional<std::expected<void, std::string>>> handle(Node receipt) {
    return start(handle_retry_receipt(client_, state_, std::make_shared<const Node>(std::move(receipt))));
  }

  std::shared_ptr<RetryState> state_;
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> gate_;
  std::vector<std::string> checks_;
  std::vector<std::string> syncs_;
};

TEST_F(RetryHandlerTest, MalformedReceiptsFailAndOutOfRangeCountsAreDropped) {
  const auto no_retry = wait(handle_retry_receipt(client_, state_, std::make_shared<const Node>(rh_receipt("M", "1", false))));
  ASSERT_FALSE(no_retry);
  EXPECT_EQ(no_retry.error(), "<retry> child missing from receipt");
  const auto no_id = wait(handle_retry_receipt(client_, state_, std::make_shared<const Node>(rh_receipt(std::nullopt, "1"))));
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "<retry> missing 'id' attribute");
  for (const char* count : {"5", "0", "9"}) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(wait(handle_retry_receipt(client_, state_, std::make_shared<const Node>(rh_receipt("M", count)))));
  }
  EXPECT_TRUE(checks_.empty()) << "nothing past the count check ran";
}

TEST_F(RetryHandlerTest, OneAnswerPerMessageAndDeviceIsInFlight) {
  gate_ = std::make_shared<ferrule::ferrobase::runtime::CancelToken>(io_.get_executor());
  auto first = handle(rh_receipt("M", "2"));
  settle();
  ASSERT_EQ(checks_.size(), 1U);
  EXPECT_EQ(state_->retries_in_flight(), 1U);
  auto second = handle(rh_receipt("M", "3"));
  settle();
  ASSERT_TRUE(second->has_value()) << "the duplicate ends at once";
  EXPECT_TRUE(**second);
  EXPECT_EQ(checks_.size(), 1U);
  auto other = handle(rh_receipt("N", "2"));
  settle();
  EXPECT_EQ(checks_.size(), 2U) << "another message is handled alongside";
  gate_->cancel();
  settle();
  ASSERT_TRUE(first->has_value());
  ASSERT_TRUE(other->has_value());
  EXPECT_EQ(state_->retries_in_flight(), 0U);
  // Unknown devices: each gets its user synced, and nothing more happens.
  EXPECT_EQ(syncs_, (std::vector<std::string>{"15550001111@u.zaravuzu.net live", "15550001111@u.zaravuzu.net live"}));
  // Once the first ended, the same message and device are handled again.
  gate_.reset();
  EXPECT_TRUE(wait(handle_retry_receipt(client_, state_, std::make_shared<const Node>(rh_receipt("M", "4")))));
  EXPECT_EQ(checks_.size(), 3U);
}

}  // namespace
}  // namespace ferrule::retry::handling

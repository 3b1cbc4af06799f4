// Tests of the retry-receipt entry: the handler seam, the bound on
// concurrent retry tasks (submitters wait for a slot), and the failure log.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/receipts/retry_receipt_entry.h"
#include "testkit/support/log_capture.h"

namespace ferrule::receipts {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
template <class T>
using RrTask = ferrule::ferrobase::support::Task<T>;

RetryReceiptStanza rr_receipt(std::string id) {
  return std::make_shared<const Node>(
      NodeBuilder("receipt").attr("id", id).attr("type", "retry").attr("from", "15550001@u.zaravuzu.net").build());
}

class RetryReceiptEntryTest : public ferrule::client::test::ClientFixture {
 protected:
  /// A handler that records the receipt and waits for `release_`.
  RetryReceiptHandler held_handler() {
    return [this](std::shared_ptr<ferrule::client::Client>, RetryReceiptStanza receipt)
               -> RrTask<std::expected<void, std::string>> {
      started_.push_back(receipt->attr_str("id")->str());
      auto waiting = release_->wait();
      co_await std::move(waiting);
      ++finished_;
      co_return std::expected<void, std::string>{};
    };
  }

  std::shared_ptr<ferrule::ferrobase::runtime::Event> release_ =
      std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  std::vector<std::string> started_;
  int finished_ = 0;
};

TEST_F(RetryReceiptEntryTest, WithoutAHandlerTheReceiptIsDropped) {
  const auto entry = RetryReceiptEntry::of(client_);
  ASSERT_EQ(entry, RetryReceiptEntry::of(client_));  // one per client
  EXPECT_FALSE(entry->has_handler());
  auto submitted = start(entry->submit(client_, rr_receipt("R1")));
  settle();
  ASSERT_TRUE(submitted->has_value());
  EXPECT_FALSE(**submitted);
  EXPECT_EQ(entry->in_flight(), 0U);
}

TEST_F(RetryReceiptEntryTest, AtMostMaxTasksRunTheRestWaitForASlot) {
  const auto entry = RetryReceiptEntry::create(2);
  entry->set_handler(held_handler());
  std::vector<std::shared_ptr<std::optional<bool>>> submitted;
  for (int i = 0; i < 5; ++i) submitted.push_back(start(entry->submit(client_, rr_receipt("R" + std::to_string(i)))));
  settle();
  EXPECT_EQ(started_, (std::vector<std::string>{"R0", "R1"}));
  EXPECT_EQ(entry->in_flight(), 2U);
  EXPECT_EQ(entry->waiting(), 3U);
  EXPECT_TRUE(submitted[0]->has_value() && **submitted[0]);
  EXPECT_FALSE(submitted[2]->has_value());  // still waiting for a slot

  release_->fire();
  settle();
  EXPECT_EQ(started_.size(), 5U);
  EXPECT_EQ(finished_, 5);
  EXPECT_EQ(entry->in_flight(), 0U);
  EXPECT_EQ(entry->waiting(), 0U);
  for (const auto& result : submitted) EXPECT_TRUE(result->has_value() && **result);
}

TEST_F(RetryReceiptEntryTest, AFailingHandlerIsLoggedWithTheMessageId) {
  testkit::support::LogCapture log("ferrule::receipt");
  const auto entry = RetryReceiptEntry::create();
  entry->set_handler([](std::shared_ptr<ferrule::client::Client>, RetryReceiptStanza)
                         -> RrTask<std::expected<void, std::string>> {
    co_return std::unexpected(std::string("no such message"));
  });
  auto submitted = start(entry->submit(client_, rr_receipt("3EB0RETRY")));
  settle();
  ASSERT_TRUE(submitted->has_value() && **submitted);
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "warning Failed to handle retry receipt for 3EB0RETRY: no such message");
}

TEST_F(RetryReceiptEntryTest, AClientThatStoppedRunningStartsNoTask) {
  const auto entry = RetryReceiptEntry::create();
  entry->set_handler(held_handler());
  client_->set_running(false);
  auto submitted = start(entry->submit(client_, rr_receipt("R9")));
  settle();
  ASSERT_TRUE(submitted->has_value());
  EXPECT_FALSE(**submitted);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(entry->in_flight(), 0U);
}

}  // namespace
}  // namespace ferrule::receipts

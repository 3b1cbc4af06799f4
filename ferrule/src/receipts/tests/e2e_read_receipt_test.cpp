// End-to-end: read receipts over a real connection to the local test
// service reach it in chunks of 256 ids.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/receipts/read_receipt.h"

namespace ferrule::receipts::e2e {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::support::Task;
using testkit::localservice::Match;
using testkit::localservice::Script;

class E2eReadReceiptTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-read-receipts"});
    attach_client(device_with_pn("15550004321:9@u.zaravuzu.net"));
  }
};

TEST_F(E2eReadReceiptTest, SixHundredIdsReachTheServiceAsThreeReceipts) {
  const auto receipts = Match::tag("receipt");
  service_->rules().when(receipts, Script());
  std::vector<std::string> ids;
  for (int i = 0; i < 600; ++i) ids.push_back("3EB0" + std::to_string(1000 + i));
  const auto chat = *Jid::parse("15550007777@u.zaravuzu.net");
  const auto sent = run(send_read_receipt(*client_, chat, std::nullopt, ids));
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_TRUE(spin_until([&] { return service_->journal().received(receipts).size() >= 3; }));

  const auto received = service_->journal().received(receipts);
  ASSERT_EQ(received.size(), 3u);
  std::vector<std::string> seen;
  const std::size_t sizes[] = {256, 256, 88};
  for (std::size_t i = 0; i < received.size(); ++i) {
    const auto& receipt = received[i];
    EXPECT_EQ(receipt.attr_str("type")->str(), "read");
    EXPECT_EQ(receipt.attr_str("to")->str(), "15550007777@u.zaravuzu.net");
    std::size_t count = 1;
    seen.push_back(receipt.attr_str("id")->str());
    if (const auto* children = receipt.children()) {
      for (const auto& item : *children->front().children()) {
        seen.push_back(item.attr_str("id")->str());
        ++count;
      }
    }
    EXPECT_EQ(count, sizes[i]);
  }
  EXPECT_EQ(seen, ids);
}

}  // namespace
}  // namespace ferrule::receipts::e2e

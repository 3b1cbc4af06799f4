// Trusted-contact tokens: the bucket arithmetic, the send-time choice
// between <tctoken>, <cstoken> and nothing with the issue flag, the issue
// after a send and the re-issue after an identity change (answered by a
// recording connection), and the pruning cutoffs.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/stanza/tctoken.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/send/tctoken/tctoken_lifecycle.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::send::tctoken {
namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::store_backend::TcTokenEntry;
namespace keys = ferrule::ferrobase::store::ab_props::keys;

constexpr std::int64_t kNow = 1'700'000'000;

Task<bool> tc_finished(Task<void> task) {
  co_await std::move(task);
  co_return true;
}

/// The tc_tokens table in memory; everything else is unused.
class TcMemoryStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  TcMemoryStore() : ForwardingStoreBackend(nullptr) {}
  StoreTask<std::optional<TcTokenEntry>> get_tc_token(std::string jid) override {
    reads.push_back(jid);
    if (fail_reads) co_return std::unexpected(StoreError::retries_exhausted("tc_tokens"));
    const auto found = rows.find(jid);
    if (found == rows.end()) co_return std::optional<TcTokenEntry>{};
    co_return std::optional<TcTokenEntry>(found->second);
  }
  StoreTask<void> put_tc_token(std::string jid, TcTokenEntry entry) override {
    rows[std::move(jid)] = std::move(entry);
    co_return StoreResult<void>{};
  }
  StoreTask<void> update_tc_token_sender_timestamp(std::string jid, std::int64_t sender_timestamp) override {
    auto& row = rows[std::move(jid)];
    row.sender_timestamp = std::max(row.sender_timestamp.value_or(0), sender_timestamp);
    co_return StoreResult<void>{};
  }
  StoreTask<std::uint32_t> delete_expired_tc_tokens(std::int64_t token_cutoff, std::int64_t sender_cutoff) override {
    cutoffs = {token_cutoff, sender_cutoff};
    co_return 3U;
  }
  std::map<std::string, TcTokenEntry> rows;
  std::vector<std::string> reads;
  std::pair<std::int64_t, std::int64_t> cutoffs{};
  bool fail_reads = false;
};

class TcTokenTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ferrule::ferrobase::store::device::Device device;
    device.pn = Jid::with_user("15559990000").with_device(4);
    device.lid = Jid::with_user_server("880000", JidServer::Lid).with_device(4);
    device.nct_salt = ferrule::ferrobase::binary::Bytes{1, 2, 3, 4};
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(wall_));
    client_ = ferrule::client::Client::create({.runtime = runtime_,
                                               .persistence = persistence_,
                                               .store = store_,
                                               .ab_props = props_,
                                               .clock = wall_});
    ClientFixture::SetUp();
  }

  void set_prop(const ferrule::ferrobase::store::ab_props::AbPropKey& key, std::string value) {
    auto writer = wait(props_->lock_for_write());
    writer.set(key.code, std::move(value));
  }

  PrivacyTokenPlan plan(const Jid& to, std::vector<Node>& children, std::int64_t at = kNow) {
    return wait(plan_privacy_token(client_, to, children, at));
  }

  /// Answers the issue request written last with one token for `jid`.
  void answer_issue(const std::string& jid, const std::string& token, std::int64_t t) {
    ASSERT_FALSE(sink_->written.empty());
    const Node& request = sink_->written.back();
    auto token_node = NodeBuilder("token").attr("jid", jid).attr("t", std::to_string(t)).attr("type", "trusted_contact")
                          .bytes(ferrule::ferrobase::binary::Bytes(token.begin(), token.end()))
                          .build();
    auto tokens = NodeBuilder("tokens").children({std::move(token_node)}).build();
    static_cast<void>(client_->deliver_response(ferrule::client::test::answer(ferrule::client::test::id_of(request),
                                                                              "result", {std::move(tokens)})));
  }

  std::shared_ptr<TcMemoryStore> store_ = std::make_shared<TcMemoryStore>();
  std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps> props_ =
      std::make_shared<ferrule::ferrobase::store::ab_props::AbProps>();
  std::shared_ptr<ferrule::ferrobase::support::ManualClock> wall_ =
      std::make_shared<ferrule::ferrobase::support::ManualClock>(
          ferrule::ferrobase::support::Clock::SystemTimePoint(std::chrono::seconds(kNow)));
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
};

TEST(TcTokenBuckets, WindowsAndClamps) {
  const TokenConfig defaults = clamp_config(604800, 4, 604800, 4);
  // 1,700,000,000 s lies in bucket 2810; the cutoff is (2810 - 3) * 604800.
  EXPECT_EQ(window_cutoff(kNow, 604800, 4), 1'697'673'600);
  const ferrule::ferrobase::binary::Bytes token{9};
  EXPECT_TRUE(token_usable(token, 1'697'673'600, defaults, kNow));
  EXPECT_FALSE(token_usable(token, 1'697'673'599, defaults, kNow));
  EXPECT_FALSE(token_usable({}, kNow, defaults, kNow)) << "an empty token is never usable";
  // At 1,000,000,000 s: bucket 1653.
  EXPECT_EQ(window_cutoff(1'000'000'000, 604800, 4), 997'920'000);
  EXPECT_TRUE(issue_due(std::nullopt, defaults, 1'000'000'000));
  EXPECT_TRUE(issue_due(999'734'399, defaults, 1'000'000'000));
  EXPECT_FALSE(issue_due(999'734'400, defaults, 1'000'000'000));
  EXPECT_TRUE(sender_live(997'920'000, defaults, 1'000'000'000));
  EXPECT_FALSE(sender_live(997'919'999, defaults, 1'000'000'000));

  EXPECT_EQ(clamp_config(0, 0, -5, -1), (TokenConfig{1, 1, 1, 1}));
  EXPECT_EQ(clamp_config(99'999'999, 2, 15'552'001, 3), (TokenConfig{15'552'000, 2, 15'552'000, 3}));
}

TEST(TcTokenBuckets, EligibleContacts) {
  struct Case {
    Jid jid;
    bool eligible;
  };
  const std::vector<Case> cases{
      {Jid::with_user("15551234567"), true},
      {Jid::with_user_server("900100", JidServer::Lid), true},
      {Jid::with_user_server("status", JidServer::Broadcast), false},
      {Jid::with_user_server("867051314767696", JidServer::Bot), false},
      {Jid::with_user("13135550002"), false},
      {Jid::with_user("1313555"), false},
      {Jid::with_user("131355"), true},
      {Jid::with_user("131655500123"), false},
      {Jid::with_user("13135550002").with_device(2), true},
  };
  for (const auto& c : cases) EXPECT_EQ(eligible_contact(c.jid), c.eligible) << c.jid.to_string();
}

TEST_F(TcTokenTest, SwitchesOffAttachNothingButTheIssueFlagIsComputed) {
  const Jid contact = Jid::with_user("15551234567");
  store_->rows["15551234567"] = TcTokenEntry{.token = {7, 7}, .token_timestamp = kNow, .sender_timestamp = kNow};
  std::vector<Node> children;
  const auto fresh = plan(contact, children);
  EXPECT_EQ(fresh.kind, PrivacyTokenKind::None);
  EXPECT_FALSE(fresh.issue) << "issued in this sender bucket";
  EXPECT_TRUE(children.empty());

  store_->rows["15551234567"].sender_timestamp = kNow - 604800;
  EXPECT_TRUE(plan(contact, children).issue);
  store_->rows.clear();
  EXPECT_TRUE(plan(contact, children).issue) << "no row: issue";
  store_->fail_reads = true;
  EXPECT_TRUE(plan(contact, children).issue) << "a failed read counts as no row";
  EXPECT_TRUE(children.empty());
}

TEST_F(TcTokenTest, TheStoredTokenOrTheComputedFallback) {
  set_prop(keys::kPrivacyTokenOnAllOneOnOne, "1");
  set_prop(keys::kNctTokenSendEnabled, "1");
  const Jid lid_contact = Jid::with_user_server("900100", JidServer::Lid);
  store_->rows["900100"] = TcTokenEntry{.token = {5, 6}, .token_timestamp = kNow - 100, .sender_timestamp = kNow};

  std::vector<Node> children;
  EXPECT_EQ(plan(lid_contact, children).kind, PrivacyTokenKind::TcToken);
  ASSERT_EQ(children.size(), 1U);
  EXPECT_EQ(children[0].tag.view(), "tctoken");
  EXPECT_EQ(std::get<ferrule::ferrobase::binary::Bytes>(*children[0].content),
            (ferrule::ferrobase::binary::Bytes{5, 6}));

  // Expired: the keyed hash over the LID JID stands in.
  store_->rows["900100"].token_timestamp = 1'697'673'599;
  children.clear();
  EXPECT_EQ(plan(lid_contact, children).kind, PrivacyTokenKind::CsToken);
  ASSERT_EQ(children.size(), 1U);
  EXPECT_EQ(children[0].tag.view(), "cstoken");
  const std::string text = Jid::with_user_server("900100", JidServer::Lid).to_string();
  const auto expected = ferrule::ferrobase::stanza::tctoken::compute_cstoken(
      ferrule::ferrobase::binary::Bytes{1, 2, 3, 4},
      ferrule::ferrobase::binary::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  const auto& content = std::get<ferrule::ferrobase::binary::Bytes>(*children[0].content);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), expected.begin(), expected.end()));

  // A phone number whose LID is unknown never gets the fallback.
  children.clear();
  EXPECT_EQ(plan(Jid::with_user("15551234567"), children).kind, PrivacyTokenKind::None);
  EXPECT_TRUE(children.empty());
}

TEST_F(TcTokenTest, OwnStatusAndBotChatsNeverTouchTheStore) {
  set_prop(keys::kPrivacyTokenOnAllOneOnOne, "1");
  for (const Jid& to : {Jid::with_user("15559990000"), Jid::with_user_server("status", JidServer::Broadcast),
                        Jid::with_user("13135550002"), Jid::with_user_server("880000", JidServer::Lid)}) {
    std::vector<Node> children;
    const auto chosen = plan(to, children);
    EXPECT_FALSE(chosen.issue) << to.to_string();
    EXPECT_TRUE(children.empty());
  }
  EXPECT_TRUE(store_->reads.empty());
}

TEST_F(TcTokenTest, IssueAfterSendRecordsTheSenderTimestampOnlyOnSuccess) {
  const Jid contact = Jid::with_user("15551234567");
  auto issuing = start(tc_finished(issue_after_send(client_, contact)));
  settle();
  ASSERT_EQ(sink_->written.size(), 1U);
  const Node& request = sink_->written.back();
  EXPECT_EQ(request.attr_str("xmlns")->str(), "privacy");
  EXPECT_EQ(request.attr_str("type")->str(), "set");
  answer_issue("15551234567@u.zaravuzu.net", "tok", kNow);
  settle();
  ASSERT_TRUE(issuing->has_value());
  ASSERT_TRUE(store_->rows.contains("15551234567"));
  EXPECT_EQ(store_->rows["15551234567"].sender_timestamp, kNow);
  EXPECT_TRUE(store_->rows["15551234567"].token.empty()) << "the issued tokens are not stored";

  // A refused issue records nothing.
  const Jid other = Jid::with_user("15551234568");
  auto refused = start(tc_finished(issue_after_send(client_, other)));
  settle();
  ASSERT_EQ(sink_->written.size(), 2U);
  static_cast<void>(client_->deliver_response(
      ferrule::client::test::answer(ferrule::client::test::id_of(sink_->written.back()), "error",
                                    {NodeBuilder("error").attr("code", "500").attr("text", "internal").build()})));
  settle();
  ASSERT_TRUE(refused->has_value());
  EXPECT_FALSE(store_->rows.contains("15551234568"));

  // Bots are never issued to.
  wait(issue_after_send(client_, Jid::with_user("13135550002")));
  EXPECT_EQ(sink_->written.size(), 2U);
}

TEST_F(TcTokenTest, ReissueOnlyWhileTheContactHoldsALiveToken) {
  const Jid contact = Jid::with_user("15551234567");
  // Issued five weeks ago: outside the four sender buckets.
  store_->rows["15551234567"] = TcTokenEntry{.token = {}, .token_timestamp = 0, .sender_timestamp = kNow - 5 * 604800};
  wait(reissue_after_identity_change(client_, contact));
  EXPECT_TRUE(sink_->written.empty());

  const std::int64_t issued = kNow - 604800;
  store_->rows["15551234567"].sender_timestamp = issued;
  auto reissuing = start(tc_finished(reissue_after_identity_change(client_, contact)));
  settle();
  ASSERT_EQ(sink_->written.size(), 1U);
  // The request carries the stored sender timestamp, not the clock.
  const auto* tokens = sink_->written.back().children();
  ASSERT_NE(tokens, nullptr);
  const auto* token = tokens->front().children();
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->front().attr_str("t")->str(), std::to_string(issued));
  answer_issue("15551234567@u.zaravuzu.net", "new", kNow);
  settle();
  ASSERT_TRUE(reissuing->has_value());
  const auto& row = store_->rows["15551234567"];
  EXPECT_EQ(row.token, (ferrule::ferrobase::binary::Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(row.token_timestamp, kNow);
  EXPECT_EQ(row.sender_timestamp, issued);
}

TEST_F(TcTokenTest, PruneUsesBothWindows) {
  const auto pruned = wait(prune_expired_tokens(*client_));
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 3U);
  EXPECT_EQ(store_->cutoffs, (std::pair<std::int64_t, std::int64_t>{1'697'673'600, 1'697'673'600}));
}

}  // namespace
}  // namespace ferrule::send::tctoken

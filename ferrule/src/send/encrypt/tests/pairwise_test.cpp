// Pairwise encryption to fake peers that decrypt what the client sends:
// pre-key messages first, then whisper messages; devices whose bundle is bad
// or refused are left out while the others get theirs.
#include "ferrule/src/send/encrypt/pairwise.h"

#include <gtest/gtest.h>

#include <string>

#include "ferrule/src/send/encrypt/tests/encrypt_fixture.h"

namespace ferrule::send::encrypt::test {
namespace {

using ferrule::ferrobase::binary::Bytes;

class PairwiseTest : public EncryptFixture {
 protected:
  /// Encrypts `text` for `devices` and returns the outcome with the nodes.
  std::pair<PairwiseOutcome, std::vector<Node>> send(const std::vector<Jid>& devices, const std::string& text,
                                                     std::optional<std::string_view> media = std::nullopt,
                                                     bool hide = false) {
    std::vector<Node> nodes;
    auto outcome = run(encrypt_for_devices(media, std::nullopt, runtime_, resolver_, devices,
                                           Bytes(text.begin(), text.end()), stores(), nodes, hide));
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().chain_text());
    return {outcome.value_or(PairwiseOutcome{}), std::move(nodes)};
  }

  /// The one <enc> of a <to> element, its device and type.
  struct Received {
    Jid device;
    std::string type;
    Bytes ciphertext;
    std::vector<std::string> attrs;
  };
  static std::vector<Received> read(const std::vector<Node>& nodes) {
    std::vector<Received> out;
    for (const auto& to : nodes) {
      EXPECT_EQ(to.tag.view(), "to");
      const auto* children = to.children();
      if (children == nullptr || children->size() != 1) {
        ADD_FAILURE() << "a <to> holds exactly one <enc>";
        continue;
      }
      const Node& enc = children->front();
      Received r{*to.attrs[0].value.jid(), enc.attr_str("type")->str(), std::get<Bytes>(*enc.content), {}};
      for (const auto& attr : enc.attrs) r.attrs.push_back(std::string(attr.key.view()) + "=" + attr.value.to_string());
      out.push_back(std::move(r));
    }
    return out;
  }

  /// What the peer device decrypts of `r` (its padded plaintext as text).
  std::string peer_reads(const Received& r) {
    auto* peer = resolver_.peers.at(r.device.to_string());
    auto plain = peer->decrypt_from(own_pn_, r.type, r.ciphertext);
    if (!plain) return "<" + plain.error().message() + ">";
    return std::string(plain->begin(), plain->end());
  }
};

TEST_F(PairwiseTest, PeersDecryptThePreKeyMessageThenTheWhisperMessage) {
  auto& alice = add_account("alice", 15550001111, {0, 2});
  auto& bob = add_account("bob", 15550002222, {0});
  const std::vector<Jid> devices{alice.device(0)->jid(), alice.device(2)->jid(), bob.device(0)->jid()};

  const auto [first, first_nodes] = send(devices, "hello", "image", true);
  EXPECT_EQ(first.element_count, 3U);
  EXPECT_TRUE(first.missing_devices.empty());
  EXPECT_TRUE(first.pre_key);
  EXPECT_FALSE(first.first_error.has_value());
  ASSERT_EQ(resolver_.fetches.size(), 1U);
  EXPECT_EQ(resolver_.fetches[0], devices);
  const auto received = read(first_nodes);
  ASSERT_EQ(received.size(), 3U);
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].device, devices[i]) << "small lists keep device order";
    EXPECT_EQ(received[i].type, "pkmsg");
    EXPECT_EQ(received[i].attrs,
              (std::vector<std::string>{"v=2", "type=pkmsg", "mediatype=image", "decrypt-fail=hide"}));
    EXPECT_EQ(peer_reads(received[i]), "hello");
  }

  // The peers have answered nothing yet: the session still carries the
  // pre-key. Once a peer answers, the client's next message is a "msg".
  for (const auto& device : devices) {
    auto* peer = resolver_.peers.at(device.to_string());
    auto reply = peer->encrypt_for(own_pn_, Bytes{'o', 'k', 1});
    ASSERT_TRUE(reply) << reply.error().message();
    ASSERT_EQ(reply->type, "msg");
    auto opened = run(ferrule::ferrobase::libsignal::protocol::decrypt_signal_message_checked_out(
        *ferrule::ferrobase::libsignal::protocol::SignalMessage::from_bytes(reply->bytes),
        ferrule::ferrobase::libsignal::protocol::with_jid(device), client_stores_->sessions,
        client_stores_->identities));
    ASSERT_TRUE(opened) << opened.error().message();
  }
  const auto [second, second_nodes] = send(devices, "again");
  EXPECT_FALSE(second.pre_key);
  EXPECT_EQ(resolver_.fetches.size(), 1U) << "existing sessions need no bundles";
  for (const auto& r : read(second_nodes)) {
    EXPECT_EQ(r.type, "msg");
    EXPECT_EQ(r.attrs, (std::vector<std::string>{"v=2", "type=msg"}));
    EXPECT_EQ(peer_reads(r), "again");
  }
}

TEST_F(PairwiseTest, ADeviceWithABadBundleIsLeftOutWhileTheOthersSucceed) {
  auto& alice = add_account("alice", 15550001111, {0, 2, 3});
  const Jid bad = alice.device(2)->jid();
  resolver_.bad_signature.insert(bad.to_string());
  const std::vector<Jid> devices{alice.device(0)->jid(), bad, alice.device(3)->jid()};

  const auto [outcome, nodes] = send(devices, "hi");
  EXPECT_EQ(outcome.element_count, 2U);
  EXPECT_EQ(outcome.missing_devices, std::vector<Jid>{bad});
  EXPECT_FALSE(outcome.primary_missing);
  ASSERT_TRUE(outcome.first_error.has_value());
  EXPECT_EQ(outcome.first_error->message(),
            "failed to process pre-key bundle for " +
                loggable_address(ferrule::ferrobase::libsignal::protocol::with_jid(bad)));
  EXPECT_EQ(outcome.first_error->message().find(std::string(bad.user.view())), std::string::npos)
      << "the device is named by its pseudonym only";
  EXPECT_FALSE(client_has_session(bad)) << "a bundle whose signature fails is never used";
  EXPECT_EQ(resolver_.count(SendCounter::BundleFailed), 1U);
  // Listed as failed by the preparation: not counted a second time.
  EXPECT_EQ(resolver_.count(SendCounter::SkippedDevices), 0U);
  for (const auto& r : read(nodes)) EXPECT_EQ(peer_reads(r), "hi");
}

TEST_F(PairwiseTest, RefusalsAreReported) {
  auto& alice = add_account("alice", 15550001111, {0, 2});
  auto& bob = add_account("bob", 15550002222, {0});
  const Jid refused = alice.device(2)->jid();
  const Jid bob0 = bob.device(0)->jid();
  resolver_.rejections[refused.to_string()] = 406;
  resolver_.rejections[bob0.to_string()] = 500;
  const std::vector<Jid> devices{alice.device(0)->jid(), refused, bob0};

  const auto [outcome, nodes] = send(devices, "x");
  EXPECT_EQ(outcome.element_count, 1U);
  EXPECT_TRUE(outcome.flag_406);
  EXPECT_TRUE(outcome.primary_missing);
  EXPECT_EQ(outcome.missing_devices, (std::vector<Jid>{refused, bob0}));
  EXPECT_EQ(resolver_.count(SendCounter::Rejected), 2U);
  EXPECT_EQ(resolver_.count(SendCounter::NoBundle), 0U) << "refused devices are not counted as missing bundles";
  // The refused devices fail to encrypt (no session) and are not counted again.
  EXPECT_EQ(resolver_.count(SendCounter::SkippedDevices), 0U);
  ASSERT_EQ(read(nodes).size(), 1U);
  EXPECT_EQ(peer_reads(read(nodes)[0]), "x");
}

TEST_F(PairwiseTest, AWhole406FetchSkipsTheDevicesAndAnyOtherFailureFailsTheCall) {
  auto& alice = add_account("alice", 15550001111, {0, 2});
  const std::vector<Jid> devices{alice.device(0)->jid(), alice.device(2)->jid()};
  resolver_.fetch_failure_code = 406;
  {
    const auto [outcome, nodes] = send(devices, "x");
    EXPECT_TRUE(nodes.empty());
    EXPECT_TRUE(outcome.flag_406);
    EXPECT_EQ(outcome.missing_devices, devices);
    ASSERT_TRUE(outcome.first_error.has_value());
    EXPECT_TRUE(has_server_code(*outcome.first_error, 406));
    EXPECT_EQ(resolver_.count(SendCounter::Fetch406), 2U);
    EXPECT_EQ(resolver_.count(SendCounter::NoBundle), 0U);
    EXPECT_EQ(resolver_.count(SendCounter::BundleFailed), 0U);
  }
  resolver_.fetch_failure_code = 500;
  std::vector<Node> nodes;
  const auto failed = run(encrypt_for_devices(std::nullopt, std::nullopt, runtime_, resolver_, devices, Bytes{1},
                                              stores(), nodes, false));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(has_server_code(failed.error(), 500));
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(resolver_.count(SendCounter::FetchFailed), 2U);
}

TEST_F(PairwiseTest, ManyDevicesAreEncryptedInTasks) {
  std::vector<Jid> devices;
  for (int a = 0; a < 4; ++a) {
    auto& account = add_account("peer" + std::to_string(a), 15550003000 + a, {0, 1, 2, 3, 4});
    for (const auto& device : account.devices()) devices.push_back(device->jid());
  }
  resolver_.withheld.insert(devices[7].to_string());  // no bundle for one device
  const auto [outcome, nodes] = send(devices, "fan-out");
  EXPECT_EQ(outcome.element_count, 19U);
  EXPECT_EQ(outcome.missing_devices, std::vector<Jid>{devices[7]});
  EXPECT_EQ(resolver_.count(SendCounter::NoBundle), 1U);
  for (const auto& r : read(nodes)) EXPECT_EQ(peer_reads(r), "fan-out");
}

TEST_F(PairwiseTest, LidSessionsAreUsedFirstAndTheElementsKeepTheDeviceJid) {
  auto& alice = add_account("alice", 15550001111, {0});
  const Jid pn = alice.device(0)->jid();
  Jid lid = Jid::with_user_server("7001", JidServer::Lid);
  resolver_.lids["15550001111"] = "7001";
  // The bundle is fetched under the phone-number JID, the session built under the LID.
  const auto [outcome, nodes] = send({pn}, "lid");
  EXPECT_EQ(outcome.element_count, 1U);
  EXPECT_TRUE(client_has_session(lid));
  EXPECT_FALSE(client_has_session(pn));
  ASSERT_EQ(resolver_.fetches.size(), 1U);
  EXPECT_EQ(resolver_.fetches[0], std::vector<Jid>{pn});
  const auto received = read(nodes);
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].device, pn);
  // The peer sees the client under the client's own JID, whatever address it used.
  EXPECT_EQ(peer_reads(received[0]), "lid");
  // The next send finds the LID session: no fetch.
  const auto [again, again_nodes] = send({pn}, "lid2");
  EXPECT_EQ(resolver_.fetches.size(), 1U);
  EXPECT_EQ(again.element_count, 1U);
}

/// Counts the tasks started by name, running them on the fixture's runtime.
class PairwiseCountingRuntime final : public AsyncRuntime {
 public:
  explicit PairwiseCountingRuntime(AsyncRuntime& inner) : inner_(inner) {}
  [[nodiscard]] asio::any_io_executor executor() const override { return inner_.executor(); }
  void spawn(ferrule::ferrobase::support::Task<void> task, std::string_view name) override {
    ++started[std::string(name)];
    inner_.spawn(std::move(task), name);
  }
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::support::WaitOutcome> sleep(
      ferrule::ferrobase::runtime::Duration duration) override {
    return inner_.sleep(duration);
  }
  void submit_blocking(ferrule::ferrobase::runtime::BlockingJob job) override {
    inner_.submit_blocking(std::move(job));
  }
  std::map<std::string, int> started;

 private:
  AsyncRuntime& inner_;
};

TEST_F(PairwiseTest, TheFanOutIsBoundedToSixteenTasks) {
  std::vector<Jid> devices;
  for (int a = 0; a < 8; ++a) {
    auto& account = add_account("wide" + std::to_string(a), 15550004000 + a, {0, 1, 2, 3, 4});
    for (const auto& device : account.devices()) devices.push_back(device->jid());
  }
  ASSERT_EQ(devices.size(), 40U);
  PairwiseCountingRuntime counting(runtime_);
  std::vector<Node> nodes;
  const auto outcome = run(encrypt_for_devices(std::nullopt, std::nullopt, counting, resolver_, devices,
                                               Bytes{'w', 1}, stores(), nodes, false));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->element_count, 40U);
  EXPECT_EQ(counting.started["establish_sessions"], 16);
  EXPECT_EQ(counting.started["encrypt_chunk"], 16);

  // Five devices with sessions: encrypted inline, no task at all.
  counting.started.clear();
  nodes.clear();
  const std::vector<Jid> five(devices.begin(), devices.begin() + 5);
  const auto small = run(encrypt_for_devices(std::nullopt, std::nullopt, counting, resolver_, five, Bytes{'s', 1},
                                             stores(), nodes, false));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->element_count, 5U);
  EXPECT_TRUE(counting.started.empty());
}

TEST(PairwiseHelpers, ChunkBoundsAndMissingDevices) {
  EXPECT_TRUE(chunk_bounds(0).empty());
  EXPECT_EQ(chunk_bounds(6).size(), 6U);
  const auto seventeen = chunk_bounds(17);
  ASSERT_EQ(seventeen.size(), 16U);
  EXPECT_EQ(seventeen.back(), (std::pair<std::size_t, std::size_t>{15, 17}));
  EXPECT_EQ(seventeen.front(), (std::pair<std::size_t, std::size_t>{0, 1}));
  const auto forty = chunk_bounds(40);
  ASSERT_EQ(forty.size(), 16U);
  std::size_t total = 0;
  for (const auto& [begin, end] : forty) {
    EXPECT_TRUE(end - begin == 2 || end - begin == 3);
    total += end - begin;
  }
  EXPECT_EQ(total, 40U);

  const Jid a = Jid::with_user("1");
  const Jid b = Jid::with_user("2");
  std::vector<DeviceCiphertext> results{DeviceCiphertext{Bytes{}, b, EncKind::Msg, false}};
  EXPECT_EQ(missing_devices(std::vector<Jid>{a, b}, results), std::vector<Jid>{a});
}

}  // namespace
}  // namespace ferrule::send::encrypt::test

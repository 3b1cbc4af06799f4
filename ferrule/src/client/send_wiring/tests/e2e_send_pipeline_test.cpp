// End-to-end: the client as the application builds it (the bot's build)
// sends over a real connection of the local test service. A text to a peer
// with several devices and a text to a group of several peer accounts are
// read by every recipient device, and each is acknowledged once (its waiter
// goes with the one <ack>). A connection that drops while a send is being
// prepared fails that send without writing anything; sent again after the
// reconnect, the message reaches every device exactly once.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/entry/entry_services.h"
#include "ferrule/src/send/stanza/prepared_send.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/no_transport_factory.h"
#include "testkit/localservice/group_info_answers.h"
#include "testkit/localservice/journal.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/peer_rules.h"

namespace ferrule::client::send_wiring {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace local = testkit::localservice;
namespace device = ferrule::ferrobase::store::device;

constexpr const char* kSpClientDevice = "15551230001:3@u.zaravuzu.net";
constexpr const char* kSpClientLid = "100000000001230:3@lid";
constexpr const char* kSpGroup = "120363000000000031@g.zaravuzu.net";

std::shared_ptr<const ferrule::ferroschema::Message> sp_text(const std::string& text) {
  auto message = std::make_shared<ferrule::ferroschema::Message>();
  message->set_conversation(text);
  return message;
}

class E2eSendPipelineTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-send-pipeline"});
    service_->rules().when(Match::tag("receipt"), Script());
    service_->rules().when(Match::tag("ack"), Script());
    directory_ = std::make_shared<local::PeerDirectory>();
    alice_ = &directory_->add(local::PeerAccount::create(local::KeySource::from_seed("send-alice"), 15550001111,
                                                         {.devices = {0, 2, 5}}));
    bob_ = &directory_->add(
        local::PeerAccount::create(local::KeySource::from_seed("send-bob"), 15550002222, {.devices = {0, 1}}));
    carol_ = &directory_->add(
        local::PeerAccount::create(local::KeySource::from_seed("send-carol"), 15550003333, {.devices = {0}}));
    // The account's own primary phone: it reads the copies sent to the
    // account's other devices.
    phone_ = &directory_->add(
        local::PeerAccount::create(local::KeySource::from_seed("send-phone"), 15551230001, {.devices = {0}}));
    directory_->add_group(group_, {alice_->user(), bob_->user(), carol_->user(), own_user_});
    mailroom_ = std::make_shared<local::PeerMailroom>(directory_, service_->journal());
    local::install_peer_rules(*service_, mailroom_);
    local::install_group_info_answers(*service_, directory_);

    store_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(store_dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    ClientOptions options;
    options.clock = mutable_clock();
    auto built = run(ferrule::bot::BotBuilder(
                         store_, std::make_shared<testkit::localservice::NoTransportFactory>(),
                         std::make_shared<ferrule::http_clients::http_client::testing::NoHttpClient>(), runtime_)
                         .with_config(std::move(options))
                         .build());
    ASSERT_TRUE(built) << built.error().message();
    client_ = built->client();
    persistence_ = client_->persistence();
    ASSERT_NE(ferrule::send::entry::entry_services(*client_), nullptr) << "the build installs the send side";
    run(persistence_->modify_device(device::SetPn{*Jid::parse(kSpClientDevice)}));
    run(persistence_->modify_device(device::SetLid{*Jid::parse(kSpClientLid)}));
    auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
    identity->set_details("details");
    // The account key is the own phone's: it signs the own key-index list.
    const auto& account_key = phone_->account_key();
    identity->set_account_signature_key(std::string(account_key.begin(), account_key.end()));
    run(persistence_->modify_device(device::SetAccount{.account = identity}));
    connect();
  }

  void connect() {
    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);
    client_->offline_sync_done().store(true);
    client_->offline_sync_done_event().notify_all();
  }

  void TearDown() override {
    if (client_) {
      client_->shutdown();
      if (const auto ended = client_->background_saver_ended()) {
        EXPECT_TRUE(spin_until([&] { return ended->is_fired(); }));
      }
    }
    WiredClientFixture::TearDown();
  }

  /// The peer reads of `text`, one per device that decrypted it.
  [[nodiscard]] std::vector<std::string> reads_of(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& entry : service_->journal().entries()) {
      if (entry.kind == EntryKind::PeerRead && entry.detail.ends_with(": " + text)) out.push_back(entry.detail);
    }
    return out;
  }
  /// The reads of `text` by the devices of `account`.
  [[nodiscard]] std::size_t reads_by(const std::string& text, const local::PeerAccount& account) const {
    const auto user = std::string(account.user().user.view());
    return static_cast<std::size_t>(std::ranges::count_if(
        reads_of(text), [&](const std::string& read) { return read.starts_with(user + "@") || read.starts_with(user + ":"); }));
  }
  [[nodiscard]] std::size_t stanzas_with_id(const std::string& tag, const std::string& id, bool sent) const {
    std::size_t count = 0;
    for (const auto& entry : service_->journal().entries()) {
      if (entry.kind != (sent ? EntryKind::Sent : EntryKind::Received) || !entry.stanza) continue;
      const auto stanza_id = entry.stanza->attr_str("id");
      if (entry.stanza->tag.view() == tag && stanza_id && stanza_id->str() == id) ++count;
    }
    return count;
  }
  [[nodiscard]] bool waiter_stored(const std::string& id) const {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    return client_->waiter_table()->waiters.contains(id);
  }

  /// Sends `text` to `chat` and waits until `devices` peer devices read it
  /// and its one <ack> took its waiter.
  std::string send_and_wait(const Jid& chat, const std::string& text, std::size_t devices, bool refresh = false) {
    ferrule::send::SendOptions options;
    options.force_device_refresh = refresh;
    auto sent = run(client_->send_message_with_options(chat, sp_text(text), options));
    EXPECT_TRUE(sent) << (sent ? std::string() : std::string(sent.error().message()));
    if (!sent) return {};
    EXPECT_TRUE(spin_until([&] { return reads_of(text).size() >= devices; })) << service_->journal().to_text();
    EXPECT_TRUE(spin_until([&] { return !waiter_stored(sent->message_id); })) << "the <ack> takes the waiter";
    settle();
    const auto reads = reads_of(text);
    EXPECT_EQ(reads.size(), devices) << service_->journal().to_text();
    std::set<std::string> readers;
    for (const auto& read : reads) readers.insert(read.substr(0, read.find(' ')));
    EXPECT_EQ(readers.size(), reads.size()) << "no device read it twice";
    EXPECT_EQ(stanzas_with_id("message", sent->message_id, false), 1U);
    EXPECT_EQ(stanzas_with_id("ack", sent->message_id, true), 1U) << "acknowledged once";
    return sent->message_id;
  }

  std::shared_ptr<local::PeerDirectory> directory_;
  std::shared_ptr<local::PeerMailroom> mailroom_;
  local::PeerAccount* alice_ = nullptr;
  local::PeerAccount* bob_ = nullptr;
  local::PeerAccount* carol_ = nullptr;
  local::PeerAccount* phone_ = nullptr;
  Jid group_ = *Jid::parse(kSpGroup);
  Jid own_user_ = Jid::parse(kSpClientDevice)->to_bare();
};

TEST_F(E2eSendPipelineTest, ATextReachesEveryDeviceOfAPeerAndOfAGroupAndIsAcknowledgedOnce) {
  // First contact: the key-index list naming alice's companions can only be
  // checked once the session with her primary pins her account key; the
  // send then takes the companions in, so the very first text reaches all
  // three devices. (The own phone gets the copy for the account's devices.)
  send_and_wait(alice_->user(), "hello all my devices", 3);
  for (const auto* peer : {alice_->device(0), alice_->device(2), alice_->device(5)}) {
    const auto name = peer->jid().to_string();
    EXPECT_TRUE(std::ranges::any_of(reads_of("hello all my devices"),
                                    [&](const std::string& read) { return read.starts_with(name + " read"); }))
        << name << " read it";
  }
  send_and_wait(alice_->user(), "and again", 3);
  EXPECT_EQ(reads_by("and again", *alice_), 3U);

  // The group: alice's three devices are known, bob and carol are new to
  // the client (their primaries at first, their other devices from the next
  // send on, once their account keys are known); the own phone is a member
  // too.
  send_and_wait(group_, "hello group", 6);
  EXPECT_EQ(reads_by("hello group", *alice_), 3U);
  EXPECT_EQ(reads_by("hello group", *phone_), 1U);
  send_and_wait(group_, "hello every group device", 7);
  EXPECT_EQ(reads_by("hello every group device", *alice_), 3U);
  EXPECT_EQ(reads_by("hello every group device", *bob_), 2U);
  EXPECT_EQ(reads_by("hello every group device", *carol_), 1U);
  // The sender key is distributed by now; the next text is read with it.
  send_and_wait(group_, "hello group again", 7);
}

TEST_F(E2eSendPipelineTest, ASendInterruptedByAConnectionDropIsSentOnceAfterTheReconnect) {
  // The pre-key fetch of the first send never gets an answer: the
  // connection drops while the send is being prepared.
  service_->rules().when(Match::iq("get").attr("xmlns", "encrypt"), Script().drop(), 1);
  const std::string id = "3EB0D20D20D20D20D20D20";
  ferrule::send::SendOptions options;
  options.message_id = id;
  const auto first = run(client_->send_message_with_options(carol_->user(), sp_text("through the drop"), options));
  EXPECT_FALSE(first) << "a send whose connection dropped is not reported as sent";
  EXPECT_EQ(stanzas_with_id("message", id, false), 0U) << "nothing of it was written";
  EXPECT_FALSE(waiter_stored(id));

  ASSERT_TRUE(spin_until([&] { return reader_ended_->is_cancelled(); }));
  reader_ended_ = std::make_shared<CancelToken>(io_.get_executor());
  connect();
  const auto again = run(client_->send_message_with_options(carol_->user(), sp_text("through the drop"), options));
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_TRUE(spin_until([&] { return !reads_of("through the drop").empty(); })) << service_->journal().to_text();
  ASSERT_TRUE(spin_until([&] { return !waiter_stored(id); }));
  settle();
  EXPECT_EQ(reads_of("through the drop").size(), 1U) << "read once";
  EXPECT_EQ(stanzas_with_id("message", id, false), 1U) << "sent once";
}

}  // namespace
}  // namespace ferrule::client::send_wiring

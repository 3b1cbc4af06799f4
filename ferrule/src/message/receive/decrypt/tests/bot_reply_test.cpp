// Bot replies sealed with the secret of the account's own message: opened
// and dispatched with the secret (found directly or under the other
// identity of the target sender), and every refusal with its event and
// its nack (495 without the secret or with a wrong one, 487 for an
// envelope that does not parse).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/message/bot_key/bot_message_key.h"
#include "ferrule/src/message/receive/decrypt/bot_reply.h"
#include "ferrule/src/message/receive/decrypt/secret_message.h"
#include "ferrule/src/message/receive/decrypt/tests/decrypt_fixture.h"

namespace ferrule::message::receive::decrypt::testing {
namespace {

using ::testing::ElementsAre;
using Secret = std::array<std::uint8_t, 32>;

void br_put_bytes(Bytes& out, std::uint8_t key, const Bytes& value) {
  out.push_back(key);
  std::size_t n = value.size();
  while (n >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), value.begin(), value.end());
}

class BotReplyTest : public DecryptFixture {
 public:
  void SetUp() override {
    DecryptFixture::SetUp();
    hooks_->dispatch_message = [this](ClientPtr, std::shared_ptr<const ferrule::ferroschema::Message> message,
                                      InfoPtr) -> Task<void> {
      dispatched_.push_back(message->conversation());
      co_return;
    };
    hooks_->find_msg_secret = [this](ClientPtr, std::string chat, std::string sender, std::string id)
        -> Task<std::expected<std::optional<Secret>, std::string>> {
      lookups_.push_back(chat + "|" + sender + "|" + id);
      if (store_fails_) co_return std::unexpected(std::string("disk on fire"));
      const auto found = secrets_.find(chat + "|" + sender + "|" + id);
      if (found == secrets_.end()) co_return std::nullopt;
      co_return std::optional(found->second);
    };
    hooks_->alternate_jid = [](ClientPtr, Jid jid) -> Task<std::expected<std::optional<Jid>, std::string>> {
      if (jid.server == JidServer::Lid) co_return std::optional(Jid::with_user_server("15559990000", JidServer::Pn));
      co_return std::nullopt;
    };
  }

  /// A reply of `bot` to the account's message `target_id`, sealed with `secret`.
  Bytes sealed_reply(const Secret& secret, const std::string& reply_id, const std::string& target_sender,
                     const Jid& bot, const std::string& text) {
    ferrule::ferroschema::Message message;
    message.set_conversation(text);
    const auto encoded = ferrule::ferroschema::encode_message(message);
    const Bytes plaintext(encoded.begin(), encoded.end());
    const auto bot_text = bot.to_bare_string();
    const auto key = bot_key::derive_message_key(secret, reply_id, target_sender, bot_text).value();
    const auto aad = bot_key::associated_data(reply_id, bot_text);
    const std::array<std::uint8_t, 12> iv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes sealed;
    EXPECT_TRUE(ferrule::ferrobase::libsignal::crypto::crypto_provider().aes256_gcm_encrypt(key, iv, aad, plaintext,
                                                                                           sealed));
    Bytes out;
    br_put_bytes(out, 0x12, Bytes(iv.begin(), iv.end()));
    br_put_bytes(out, 0x1a, sealed);
    return out;
  }

  void reply(const Jid& bot, const Bytes& envelope, BotReplyTarget target, std::string id = "R1") {
    auto info = info_of(bot, bot.to_bare(), std::move(id));
    run(decrypt_bot_reply(client_, hooks_, info, std::make_shared<const ferrule::ferrobase::binary::Node>(),
                          std::move(target), entry_of(EncType::Msmsg, envelope, 0)));
  }

  const Jid bot_ = Jid::with_user_server("867051314767696", JidServer::Bot);
  const Jid own_lid_ = Jid::with_user_server("800700600", JidServer::Lid);
  const Secret secret_{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  std::map<std::string, Secret> secrets_;
  std::vector<std::string> lookups_;
  std::vector<std::string> dispatched_;
  bool store_fails_ = false;
};

TEST_F(BotReplyTest, AReplyIsOpenedWithTheSecretOfTheOwnMessageAndDispatched) {
  // No target sender named: a bot-server sender's reply targets the own LID.
  secrets_[bot_.to_bare_string() + "|800700600@lid|T1"] = secret_;
  std::vector<std::string> raw;
  hooks_->observe_raw_plaintext = [&raw](ClientPtr, const plaintext::RawPlaintext& seen) {
    raw.push_back(seen.enc_type);
  };
  reply(bot_, sealed_reply(secret_, "R1", "800700600@lid", bot_, "hi from bot"), {.id = "T1"});
  EXPECT_THAT(dispatched_, ElementsAre("hi from bot"));
  EXPECT_THAT(raw, ElementsAre("msmsg"));
  EXPECT_TRUE(seen_.nacks.empty());
  EXPECT_TRUE(recorder_->failures().empty());
}

TEST_F(BotReplyTest, TheSecretIsFoundUnderTheOtherIdentityOfTheTargetSender) {
  secrets_[bot_.to_bare_string() + "|" + Jid::with_user_server("15559990000", JidServer::Pn).to_bare_string() + "|T2"] =
      secret_;
  reply(bot_, sealed_reply(secret_, "R2", "800700600@lid", bot_, "via phone"), {.sender = own_lid_, .id = "T2"}, "R2");
  EXPECT_THAT(dispatched_, ElementsAre("via phone"));
  EXPECT_EQ(lookups_.size(), 2u);
}

TEST_F(BotReplyTest, EveryRefusalHasItsEventAndItsNack) {
  struct Case {
    std::string name;
    std::function<void(BotReplyTest&)> act;
    DecryptFailureReason reason;
    std::int32_t nack;
  };
  const std::vector<Case> cases = {
      {"no secret", [](BotReplyTest& t) { t.reply(t.bot_, t.sealed_reply(t.secret_, "R1", "x", t.bot_, "?"), {.id = "T"}); },
       DecryptFailureReason::MissingSecret, 495},
      {"store error",
       [](BotReplyTest& t) {
         t.store_fails_ = true;
         t.reply(t.bot_, t.sealed_reply(t.secret_, "R1", "x", t.bot_, "?"), {.id = "T"});
       },
       DecryptFailureReason::InternalError, 495},
      {"no target id",
       [](BotReplyTest& t) { t.reply(t.bot_, t.sealed_reply(t.secret_, "R1", "x", t.bot_, "?"), {}); },
       DecryptFailureReason::MissingSecret, 495},
      {"wrong secret",
       [](BotReplyTest& t) {
         Secret other = t.secret_;
         other[0] ^= 1;
         t.secrets_[t.bot_.to_bare_string() + "|800700600@lid|T"] = other;
         t.reply(t.bot_, t.sealed_reply(t.secret_, "R1", "800700600@lid", t.bot_, "?"), {.id = "T"});
       },
       DecryptFailureReason::BadMac, 495},
      {"malformed", [](BotReplyTest& t) { t.reply(t.bot_, Bytes{0x12, 0x40, 0x01}, {.id = "T"}); },
       DecryptFailureReason::InvalidCiphertext, 487},
      {"missing iv", [](BotReplyTest& t) { t.reply(t.bot_, Bytes{0x1a, 0x01, 0x00}, {.id = "T"}); },
       DecryptFailureReason::InvalidCiphertext, 487},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_ = Seen{};
    secrets_.clear();
    store_fails_ = false;
    recorder_->events.clear();
    c.act(*this);
    EXPECT_TRUE(dispatched_.empty());
    EXPECT_THAT(recorder_->failures(), ElementsAre(c.reason));
    EXPECT_EQ(seen_.nacks, std::vector<std::int32_t>{c.nack});
  }
}

TEST(SecretMessageTest, FieldsAreReadAndLengthsNeverTrusted) {
  const Bytes good{0x08, 0x01, 0x12, 0x02, 0xaa, 0xbb, 0x1a, 0x01, 0xcc};
  const auto read = decode_secret_message(good);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read->enc_iv, (Bytes{0xaa, 0xbb}));
  EXPECT_EQ(*read->enc_payload, (Bytes{0xcc}));
  EXPECT_FALSE(decode_secret_message(Bytes{0x12, 0xff, 0xff, 0xff, 0xff, 0x0f}));
  EXPECT_FALSE(decode_secret_message(Bytes{0x0f}));
  EXPECT_FALSE(decode_secret_message(Bytes{0x12}));
}

}  // namespace
}  // namespace ferrule::message::receive::decrypt::testing

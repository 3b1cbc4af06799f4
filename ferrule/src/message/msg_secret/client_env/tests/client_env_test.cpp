// The message-secret services of a real client over a real mapping: what
// the environment takes from the client, the other address form through
// the mapping, and an encrypted reaction opened through both.
#include <memory>
#include <string>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lid_pn/tests/mapping_fixture.h"
#include "ferrule/src/message/addons/addon_cipher.h"
#include "ferrule/src/message/msg_secret/client_env/client_env.h"
#include "ferrule/src/message/msg_secret/handle_incoming.h"
#include "ferrule/src/message/msg_secret/secret_lookup.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"

namespace ferrule::message::msg_secret::client_env {
namespace {

using ferrule::ferrobase::binary::Jid;

Jid env_jid(std::string_view text) { return *Jid::parse(text); }

class ClientEnvTest : public ferrule::client::lid_pn::testing::MappingTest {
 protected:
  void TearDown() override {
    client_.reset();
    buffer_.reset();
    io.restart();
    io.poll();
  }

  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), *clock, io.get_executor());
  std::shared_ptr<ferrule::client::Client> client_;
  std::shared_ptr<ferrule::msg_secret_buffer::MsgSecretBuffer> buffer_;

  void make_client(MsgSecretPolicy policy) {
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_, .store = store, .clock = clock, .msg_secret_policy = policy});
    buffer_ = ferrule::msg_secret_buffer::MsgSecretBuffer::create(store, runtime_);
    ASSERT_TRUE(client_->install_msg_secret_buffer(buffer_));
    EXPECT_FALSE(client_->install_msg_secret_buffer(buffer_));
  }
};

TEST_F(ClientEnvTest, TakesTheClientsPartsAndAsksTheMapping) {
  make_client(MsgSecretPolicy::Full);
  add("900000002", "15550000002");
  const auto env = make_secret_env(client_, mapping, {.resolver_timeout = std::chrono::seconds(2)});
  EXPECT_EQ(env->policy, MsgSecretPolicy::Full);
  EXPECT_EQ(env->buffer, buffer_);
  EXPECT_EQ(env->runtime, client_->runtime());
  EXPECT_EQ(env->resolver_timeout, std::chrono::seconds(2));
  EXPECT_FALSE(own_pn_of(*env).has_value());  // a client without a device record

  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"15550000002:3@u.zaravuzu.net", "900000002@lid"},
      {"900000002@lid", "15550000002@u.zaravuzu.net"},
      {"15550000009@u.zaravuzu.net", std::nullopt},
      {"1203630001@g.zaravuzu.net", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto found = run(alternate_sender(*env, env_jid(c.in)));
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->has_value(), c.out.has_value());
    if (c.out) {
      EXPECT_EQ((*found)->to_bare_string(), *c.out);
    }
  }

  // The environment does not keep the client alive.
  client_.reset();
  EXPECT_FALSE(own_lid_of(*env).has_value());
}

TEST_F(ClientEnvTest, ReactionFoundThroughTheMapping) {
  make_client(MsgSecretPolicy::Managed);
  add("900000002", "15550000002");
  const auto env = make_secret_env(client_, mapping);
  // The parent's secret is known under the phone number; the reaction names the LID.
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x5A);
  auto entry = make_secret_entry(env_jid("1203630001@g.zaravuzu.net"), env_jid("15550000002@u.zaravuzu.net"), "PARENT",
                                 secret, {});
  (void)buffer_->enqueue(entry, ferrule::msg_secret_buffer::MsgSecretBuffer::kUnlimited);

  ferroschema::ReactionMessage reaction;
  reaction.set_text("!");
  const std::string plain = reaction.SerializeAsString();
  const auto sealed = ferrule::message::addons::seal_addon(
      {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, secret,
      {"PARENT", "900000002@lid", "15550000003@u.zaravuzu.net", ferrule::message::addons::AddonUseCase::EncReaction});
  ASSERT_TRUE(sealed.has_value());
  ferroschema::Message message;
  auto* carrier = message.mutable_enc_reaction_message();
  carrier->mutable_target_message_key()->set_id("PARENT");
  carrier->mutable_target_message_key()->set_participant("900000002@lid");
  carrier->set_enc_payload(std::string(sealed->payload.begin(), sealed->payload.end()));
  carrier->set_enc_iv(std::string(sealed->iv.begin(), sealed->iv.end()));

  // The client has no device record: the add-on comes from another own
  // device, whose sender is the local identity.
  const SecretMessageInfo info{env_jid("1203630001@g.zaravuzu.net"), env_jid("15550000003@u.zaravuzu.net"),
                               std::nullopt, true, std::nullopt, "ADDON", 2000};
  const auto opened = run(handle_incoming(*env, message, info));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->reaction_message().text(), "!");
}

}  // namespace
}  // namespace ferrule::message::msg_secret::client_env

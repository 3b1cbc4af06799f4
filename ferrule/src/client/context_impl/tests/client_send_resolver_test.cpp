// The client's send resolver: pre-key fetches in their plain and mapped
// error forms, and LID look-ups through the LID/phone-number cache.
#include "ferrule/src/client/context_impl/client_send_resolver.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/sessions/tests/sessions_fixture.h"
#include "testkit/localservice/stanzas.h"

namespace ferrule::client::context_impl {
namespace {

namespace local = testkit::localservice;
using ferrule::ferrobase::binary::AttrValue;
using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Node;
using ferrule::request::IqError;

class ClientSendResolverTest : public sessions::test::SessionsFixture {
 protected:
  ClientSendResolver& resolver() {
    if (!resolver_) {
      device_registry::RegistryContext registry{.client = client_, .lid_pn = pairs_};
      resolver_ = std::make_unique<ClientSendResolver>(std::move(registry), sessions::PrekeyChecks{});
    }
    return *resolver_;
  }

  /// Answers the first pre-key fetch with an error carrying a back-off.
  void refuse_fetch_with_backoff() {
    const auto all = fetches();
    ASSERT_EQ(all.size(), 1u);
    auto answer = local::stanzas::error_for(all[0], 429, "rate-overlimit");
    auto& children = std::get<std::vector<Node>>(*answer.content);
    ASSERT_EQ(children.size(), 1u);
    children[0].attrs.insert(CompactText("backoff"), AttrValue(CompactText("60")));
    EXPECT_TRUE(client_->deliver_response(std::make_shared<const Node>(std::move(answer))));
    settle();
  }

  std::shared_ptr<cache::LidPnCache> pairs_ = cache::new_lid_pn_caches({}, nullptr);
  std::unique_ptr<ClientSendResolver> resolver_;
};

TEST_F(ClientSendResolverTest, FetchesBundlesOfTheAskedDevices) {
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "plain");
    const auto before = fetches().size();
    auto fetched = mapped ? start(resolver().fetch_prekey_bundles_mapped({alice0_, alice2_}))
                          : start(resolver().fetch_prekey_bundles({alice0_, alice2_}));
    settle();
    ASSERT_EQ(fetches().size(), before + 1);
    answer_fetch(before);
    ASSERT_TRUE(fetched->has_value());
    ASSERT_TRUE(fetched->value().has_value()) << fetched->value().error().message();
    EXPECT_EQ(fetched->value()->bundles.size(), 2u);
    EXPECT_TRUE(fetched->value()->bundles.contains(alice0_));
  }
}

TEST_F(ClientSendResolverTest, ServerErrorKeepsItsAnswerInThePlainFormAndOnlyItsCodeInTheMappedForm) {
  const request::ServerErrorCode expected{
      .code = 429, .text = "rate-overlimit", .error_type = std::nullopt, .backoff = 60};
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "plain");
    resolver_.reset();
    sink_->written.clear();
    auto fetched = mapped ? start(resolver().fetch_prekey_bundles_mapped({alice0_}))
                          : start(resolver().fetch_prekey_bundles({alice0_}));
    settle();
    refuse_fetch_with_backoff();
    ASSERT_TRUE(fetched->has_value());
    ASSERT_FALSE(fetched->value().has_value());
    const auto* iq = fetched->value().error().iq_error();
    ASSERT_NE(iq, nullptr);
    EXPECT_EQ(iq->kind(), IqError::Kind::ServerError);
    ASSERT_NE(iq->server_error(), nullptr);
    EXPECT_EQ(*iq->server_error(), expected) << "code, text and back-off unchanged";
    const auto* response = iq->response();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(*response == nullptr, mapped) << "only the plain form keeps the answer node";
  }
}

TEST_F(ClientSendResolverTest, OtherErrorsPassThroughTheMappedFormUnchanged) {
  const auto timeout = sessions::SessionError::fetch(IqError::timeout());
  const auto kept = sessions::detach_server_error(timeout);
  EXPECT_EQ(kept.kind(), sessions::SessionError::Kind::Fetch);
  ASSERT_NE(kept.iq_error(), nullptr);
  EXPECT_EQ(kept.iq_error()->kind(), IqError::Kind::Timeout);
  EXPECT_EQ(sessions::detach_server_error(sessions::SessionError::primary_device_rejected(406)).message(),
            sessions::SessionError::primary_device_rejected(406).message());
}

TEST_F(ClientSendResolverTest, NoDevicesMakesNoRequest) {
  auto fetched = start(resolver().fetch_prekey_bundles({}));
  settle();
  EXPECT_TRUE(fetches().empty());
  ASSERT_TRUE(fetched->has_value() && fetched->value().has_value());
  EXPECT_TRUE(fetched->value()->bundles.empty());
}

TEST_F(ClientSendResolverTest, LidOfAPhoneNumberComesFromTheCache) {
  const std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry> rows{
      {.lid = "100000000000001", .phone_number = "15550001111", .created_at = 1, .learning_source = "usync"}};
  asio::co_spawn(io_, cache::lid_pn_cache::warm_up(*pairs_, rows),
                 ferrule::ferrobase::support::log_stray_exception{"resolver test warm-up"});
  settle();
  struct Case {
    std::string phone;
    std::optional<std::string> lid;
  };
  for (const auto& c : {Case{"15550001111", "100000000000001"}, Case{"15550002222", std::nullopt}}) {
    SCOPED_TRACE(c.phone);
    auto lid = start(resolver().lid_for_phone(c.phone));
    settle();
    ASSERT_TRUE(lid->has_value());
    EXPECT_EQ(**lid, c.lid);
  }
}

}  // namespace
}  // namespace ferrule::client::context_impl

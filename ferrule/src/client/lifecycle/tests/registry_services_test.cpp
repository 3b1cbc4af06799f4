// The device-list services over a real device registry (SQLite store in a
// temporary folder) and a client whose connection the test answers.
#include "ferrule/src/client/lifecycle/registry_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/device_registry/tests/registry_fixture.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::lifecycle {
namespace {

using device_registry::testing::usync_user;
using ::testing::Contains;
using ::testing::UnorderedElementsAre;

class RegistryServicesTest : public device_registry::testing::RegistryFixture {
 protected:
  /// A client whose device record names the own account (the registry's
  /// own client sends the queries).
  std::shared_ptr<Client> own_client(std::optional<Jid> pn_jid, std::optional<Jid> lid_jid) {
    ferrule::ferrobase::store::device::Device device{};
    device.pn = std::move(pn_jid);
    device.lid = std::move(lid_jid);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        nullptr, device, std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    return Client::create({.runtime = runtime_, .persistence = persistence_});
  }
  /// The jid attributes of the users asked for in written stanza `index`.
  std::vector<std::string> asked_users(std::size_t index) const {
    std::vector<std::string> users;
    const std::function<void(const Node&)> walk = [&](const Node& node) {
      if (node.tag == "user") {
        if (const auto jid = node.attr_str("jid")) users.push_back(jid->str());
      }
      if (const auto* children = node.children()) {
        for (const auto& child : *children) walk(child);
      }
    };
    walk(sink_->written.at(index));
    return users;
  }

  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
};

TEST_F(RegistryServicesTest, ResyncAsksForTheOwnPhoneNumberAndLidUsersAndAppliesTheAnswer) {
  const Jid own_pn = ferrule::ferrobase::iq::usync::testing::pn("15550001");
  const Jid own_lid = ferrule::ferrobase::iq::usync::testing::lid("777000");
  Jid pn_device = own_pn;
  pn_device.device = 4;  // the record's JIDs carry this device's number
  auto services = std::make_shared<RegistryServices>(registry_);
  testkit::support::LogCapture log("ferrule::usync");
  auto out = start(services->resync_own_devices(own_client(pn_device, own_lid)));
  wait_for_writes(1);
  EXPECT_THAT(asked_users(0), UnorderedElementsAre(own_pn.to_string(), own_lid.to_string())) << "bare users";
  answer_usync(0, {usync_user(own_pn, {0, 4}, "h1"), usync_user(own_lid, {0, 4}, "h2", own_pn)});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_TRUE(cached(own_lid.user.str()) || cached(own_pn.user.str())) << "the registry holds the own list";
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("info Re-synced own device list: ") && line.ends_with(" device(s) updated");
  })) << ::testing::PrintToString(lines);
}

TEST_F(RegistryServicesTest, ResyncFailureIsReturned) {
  auto services = std::make_shared<RegistryServices>(registry_);
  auto out = start(services->resync_own_devices(own_client(ferrule::ferrobase::iq::usync::testing::pn("15550001"),
                                                           std::nullopt)));
  wait_for_writes(1);
  ASSERT_TRUE(client_->deliver_response(ferrule::client::test::answer(ferrule::client::test::id_of(sink_->written[0]),
                                                                      "error")));
  run_until([&] { return out->has_value(); });
  EXPECT_FALSE(out->value().has_value());
}

TEST_F(RegistryServicesTest, NoOwnJidSendsNothing) {
  auto services = std::make_shared<RegistryServices>(registry_);
  auto out = start(services->resync_own_devices(own_client(std::nullopt, std::nullopt)));
  run_until([&] { return out->has_value(); });
  EXPECT_TRUE(out->value().has_value());
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(RegistryServicesTest, ARegistryWithoutAClientWorksForTheClientItIsCalledWith) {
  // Services installed on their own client leave the registry's client
  // empty; the queries then go out on the client the operation is given.
  auto registry = registry_;
  registry.client = nullptr;
  auto services = std::make_shared<RegistryServices>(registry);
  const Jid user = ferrule::ferrobase::iq::usync::testing::pn("15550002");
  auto out = start(services->fetch_user_devices(client_, {user}));
  wait_for_writes(1);
  EXPECT_THAT(asked_users(0), UnorderedElementsAre(user.to_string()));
  answer_usync(0, {usync_user(user, {0, 2}, "h3")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_EQ(out->value().value(), 2U);
  EXPECT_NE(cached(user.user.str()), nullptr) << "the answer went to the registry";
}

}  // namespace
}  // namespace ferrule::client::lifecycle

// The default companion properties: their values, their encoding and the
// one shared instance every caller gets.
#include "ferrule/ferrobase/src/store/device/companion_props.h"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"

namespace ferrule::ferrobase::store::device {
namespace {

namespace schema = ferrule::ferroschema;

/// The history-sync flags the default turns on; every other field of the
/// configuration must be absent.
const std::set<std::string> kFlagsSetTrue = {
    "inline_initial_payload_in_e2_ee_msg",
    "support_call_log_history",
    "support_bot_user_agent_chat_history",
    "support_cag_reactions_and_polls",
    "support_biz_hosted_msg",
    "support_recent_sync_chunk_message_count_tuning",
    "support_hosted_group_msg",
    "support_zbid_bot_chat_history",
    "support_message_association",
    "support_group_history",
    "support_manus_history",
    "support_hatch_history",
};

/// Names of the fields a decoded message carries.
std::set<std::string> present_fields(const google::protobuf::Message& message) {
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  std::set<std::string> names;
  for (const auto* field : fields) names.insert(std::string(field->name()));
  return names;
}

TEST(DefaultCompanionPropsTest, ThreadsAskingAtOnceAllGetTheSameInstance) {
  constexpr int kThreads = 8;
  std::vector<const schema::DeviceProps*> seen(kThreads, nullptr);
  std::barrier start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[static_cast<std::size_t>(i)] = default_companion_props().get();
      });
    }
  }
  const auto* expected = default_companion_props().get();
  ASSERT_NE(expected, nullptr);
  for (const auto* pointer : seen) EXPECT_EQ(pointer, expected);
}

TEST(DefaultCompanionPropsTest, TopLevelFieldsAreTheDefaults) {
  const auto props = default_companion_props();
  EXPECT_EQ(props->os(), "orvo");
  ASSERT_TRUE(props->has_version());
  EXPECT_TRUE(props->version().has_primary());
  EXPECT_EQ(props->version().primary(), 0U);
  EXPECT_EQ(props->version().secondary(), 1U);
  EXPECT_TRUE(props->version().has_tertiary());
  EXPECT_EQ(props->version().tertiary(), 0U);
  EXPECT_FALSE(props->version().has_quaternary());
  EXPECT_FALSE(props->version().has_quinary());
  EXPECT_TRUE(props->has_platform_type());
  EXPECT_EQ(props->platform_type(), 0);
  EXPECT_TRUE(props->has_require_full_sync());
  EXPECT_FALSE(props->require_full_sync());
  EXPECT_TRUE(props->has_history_sync_config());
}

TEST(DefaultCompanionPropsTest, EncodedHistorySyncConfigCarriesExactlyTheTwelveTrueFlags) {
  const std::string bytes = default_companion_props()->history_sync_config().SerializeAsString();
  schema::HistorySyncConfig decoded;
  ASSERT_TRUE(decoded.ParseFromString(bytes));
  EXPECT_EQ(present_fields(decoded), kFlagsSetTrue);
  EXPECT_EQ(decoded.supported_bot_channel_zbids_size(), 0);

  const auto* descriptor = decoded.GetDescriptor();
  const auto* reflection = decoded.GetReflection();
  for (const auto& name : kFlagsSetTrue) {
    const auto* field = descriptor->FindFieldByName(name);
    ASSERT_NE(field, nullptr) << name;
    EXPECT_TRUE(reflection->GetBool(decoded, field)) << name;
  }
  // Ten one-byte tags and two two-byte tags (fields 21 and 22), each with a
  // one-byte value: nothing else is written.
  EXPECT_EQ(bytes.size(), 10U * 2U + 2U * 3U);
}

TEST(DefaultCompanionPropsTest, EncodedPropsCarryOnlyTheFiveTopLevelFields) {
  schema::DeviceProps decoded;
  ASSERT_TRUE(decoded.ParseFromString(default_companion_props()->SerializeAsString()));
  const std::set<std::string> expected = {"os", "version", "platform_type", "require_full_sync",
                                          "history_sync_config"};
  EXPECT_EQ(present_fields(decoded), expected);
  const std::set<std::string> version_parts = {"primary", "secondary", "tertiary"};
  EXPECT_EQ(present_fields(decoded.version()), version_parts);
}

}  // namespace
}  // namespace ferrule::ferrobase::store::device

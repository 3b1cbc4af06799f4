// The disappearing-timer message: exactly the protocol message's type,
// expiration, time and an empty disappearing-mode record.
#include "ferrule/src/message/ephemeral_setting.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message {
namespace {

/// The names of the fields set on `message`, in field-number order.
std::vector<std::string> ephemeral_set_fields(const google::protobuf::Message& message) {
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  std::vector<std::string> names;
  for (const auto* field : fields) names.push_back(field->name());
  return names;
}

TEST(EphemeralSettingMessageTest, CarriesOnlyTheTimerFields) {
  struct Case {
    std::uint32_t expiration;
    std::int64_t now;
  };
  for (const auto c :
       {Case{604800, 1700000000}, Case{0, 0}, Case{86400, 1},
        Case{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::int64_t>::max()}}) {
    SCOPED_TRACE(c.expiration);
    const auto message = ephemeral_setting_message(c.expiration, c.now);
    EXPECT_EQ(ephemeral_set_fields(message), std::vector<std::string>{"protocol_message"});
    const auto& protocol = message.protocol_message();
    EXPECT_EQ(ephemeral_set_fields(protocol),
              (std::vector<std::string>{"type", "ephemeral_expiration", "ephemeral_setting_timestamp",
                                        "disappearing_mode"}));
    EXPECT_EQ(protocol.type(), ferroschema::ProtocolMessage::EPHEMERAL_SETTING);
    EXPECT_EQ(protocol.ephemeral_expiration(), c.expiration);
    EXPECT_EQ(protocol.ephemeral_setting_timestamp(), c.now);
    EXPECT_TRUE(ephemeral_set_fields(protocol.disappearing_mode()).empty());
  }
}

TEST(EphemeralSettingMessageTest, EncodesToTheExpectedBytes) {
  // protocol_message (12) { type (2) = 3, expiration (4) = 604800,
  // timestamp (5) = 1, disappearing_mode (11) = {} }
  const std::string expected = std::string("\x62\x0a\x10\x03\x20\x80\xf5\x24\x28\x01\x5a\x00", 12);
  EXPECT_EQ(ephemeral_setting_message(604800, 1).SerializeAsString(), expected);
}

}  // namespace
}  // namespace ferrule::message

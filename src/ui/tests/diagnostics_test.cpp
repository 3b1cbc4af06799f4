#include "src/ui/diagnostics.h"

#include <gtest/gtest.h>

namespace orvo::ui::diagnostics {
namespace {

TEST(Diagnostics, ProtocolTargetsByFirstSegment) {
  for (const char* t : {"ferrule", "ferrule::client", "ferrule_sqlite_storage::x", "ferrobase", "ferrobase_noise",
                        "ferroschema::y"}) {
    EXPECT_TRUE(is_protocol_target(t)) << t;
  }
  for (const char* t : {"", "orvo::ferrule", "ferrules", "ferroschemas", "loomwork_log::logger"}) {
    EXPECT_FALSE(is_protocol_target(t)) << t;
  }
}

TEST(Diagnostics, MasksRunsOfSevenDigits) {
  EXPECT_EQ(mask_long_numbers("call 491512345678 now"), "call <number> now");
  EXPECT_EQ(mask_long_numbers("1234567"), "<number>");
  EXPECT_EQ(mask_long_numbers("code 123456"), std::nullopt);
  EXPECT_EQ(mask_long_numbers("a1234567b 12 3456789"), "a<number>b 12 <number>");
}

TEST(Diagnostics, MasksKeyMaterial) {
  EXPECT_EQ(mask_key_material("key " + std::string(64, 'a') + "."), "key <key>.");
  EXPECT_EQ(mask_key_material("k=q83vEjRWeJASNFZ4kBI0VniQEjRWeJASNFZ4kBI0Vng="), "k=<key>");
  EXPECT_EQ(mask_key_material("a path /usr/share/doc/hello"), std::nullopt);
  EXPECT_EQ(mask_key_material(std::string(31, 'f')), std::nullopt);
  EXPECT_EQ(mask_key_material("vSAdj/bkeCTUDGiFKWgwFtUUvh/jaJrTwACgAolEnQI="), "<key>");
  EXPECT_EQ(mask_key_material("opened /home/someone/Documents/projects/orvo/settings.json"), std::nullopt);
}

TEST(Diagnostics, ProtocolMessagesNeverPassThrough) {
  EXPECT_EQ(rewrite_protocol_message("decrypt failed for 491512345678@u"),
            "protocol diagnostic (private details omitted)");
  EXPECT_EQ(rewrite_protocol_message("TLS handshake to 1.2.3.4:443 failed"), "the secure handshake with the service failed");
}

}  // namespace
}  // namespace orvo::ui::diagnostics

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

TEST(Diagnostics, MasksKeyMaterialButNotPaths) {
  const std::string hex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string base64 = "vSAdj/bkeCTUDGiFKWgwFtUUvh/jaJrTwACgAolEnQI=";
  const std::string url_safe = "q83vEjRWeJASNFZ4kBI0VniQ-jRWeJASNFZ4kBI0_ng";
  const std::string state = "/home/ana/.local/state/brenmoor/orvo";
  struct Case {
    std::string text;
    std::optional<std::string> masked;
  };
  const std::vector<Case> cases = {
      // Keys outside paths.
      {"key " + std::string(64, 'a') + ".", "key <key>."},
      {"key " + hex + " loaded", "key <key> loaded"},
      {"KEY " + std::string(32, 'F'), "KEY <key>"},
      {"k=q83vEjRWeJASNFZ4kBI0VniQEjRWeJASNFZ4kBI0Vng=", "k=<key>"},
      {base64, "<key>"},
      {"media key=" + base64 + "&next=1", "media key=<key>&next=1"},
      {"token " + url_safe + " sent", "token <key> sent"},
      // A padded value keeps being masked even where a path leads to it.
      {"/tmp/x/" + base64, "<key>"},
      // Paths and file names stay readable.
      {"a path /usr/share/doc/hello", std::nullopt},
      {"opened /home/someone/Documents/projects/orvo/settings.json", std::nullopt},
      {state + " holds a single-account setup, but " + state + "/accounts/1/archive.db already exists", std::nullopt},
      {state + "/accounts/1/stickers/pack-0a1b2c3d/sticker.webp", std::nullopt},
      {"/home/ana/.cache/brenmoor/orvo/accounts/1/media/" + hex + ".jpg", std::nullopt},
      {"/home/ana/.cache/brenmoor/orvo/accounts/1/media/" + hex, std::nullopt},
      {"/tmp/" + url_safe + "/upload", std::nullopt},
      {"/tmp/orvo-process-4242-ALegacyConflictStopsTheStartAndMovesNothing/state", std::nullopt},
      {"orvo-process-4242-ALegacyConflictStopsTheStartAndMovesNothing", std::nullopt},
      {std::string(31, 'f'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_key_material(c.text), c.masked) << c.text;
}

TEST(Diagnostics, ProtocolMessagesNeverPassThrough) {
  EXPECT_EQ(rewrite_protocol_message("decrypt failed for 491512345678@u"),
            "protocol diagnostic (private details omitted)");
  EXPECT_EQ(rewrite_protocol_message("TLS handshake to 1.2.3.4:443 failed"), "the secure handshake with the service failed");
}

}  // namespace
}  // namespace orvo::ui::diagnostics

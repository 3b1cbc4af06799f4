// The two readings of the service-worker script.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/version/parse_service_worker.h"

namespace ferrule::version {
namespace {

using Version = std::array<std::uint32_t, 3>;

struct ParseCase {
  std::string name;
  std::string script;
  std::optional<Version> expected;
};

TEST(ParseServiceWorker, ReadsTheRevisionOrTheManifestName) {
  const std::vector<ParseCase> cases = {
      {"marker, colon, digits", R"(self.__SW_CONFIG = {"client_revision":987,"x":1})", Version{2, 3000, 987}},
      {"non-digits skipped", "client_revision = \"a7\"", Version{2, 3000, 7}},
      {"largest 32-bit number", "client_revision:4294967295;", Version{2, 3000, 4294967295u}},
      {"only the first marker counts", "client_revision:x client_revision:5 9", Version{2, 3000, 5}},
      {"one above 32 bits falls to the manifest", "client_revision:4294967296 assets-manifest-345.js",
       Version{2, 3000, 0}},
      {"no digit after the marker and no manifest", "client_revision: none", std::nullopt},
      {"manifest with digits and more text", "load('assets-manifest-345.json')", Version{2, 3000, 0}},
      {"manifest of a canary build", "assets-manifest-345.json wa345.canary", std::nullopt},
      {"canary text of another build", "assets-manifest-345.json wa346.canary", Version{2, 3000, 0}},
      {"manifest without digits but more text", "assets-manifest-.json", Version{2, 3000, 0}},
      {"body ends with the manifest digits", "assets-manifest-345", std::nullopt},
      {"body ends with the manifest marker", "assets-manifest-", std::nullopt},
      {"neither marker", "self.addEventListener('fetch', f)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_service_worker(c.script), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ferrule::version

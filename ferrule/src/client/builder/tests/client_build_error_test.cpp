#include "ferrule/src/client/builder/client_build_error.h"

#include <gtest/gtest.h>

namespace ferrule::client::builder {
namespace {

using Kind = ClientBuildError::Kind;

TEST(ClientBuildError, Texts) {
  const struct {
    Kind kind;
    const char* text;
    const char* debug;
  } cases[] = {
      {Kind::MissingRuntime, "missing async runtime", "MissingRuntime"},
      {Kind::MissingPersistenceManager, "missing persistence manager", "MissingPersistenceManager"},
      {Kind::MissingTransportFactory, "missing transport factory", "MissingTransportFactory"},
      {Kind::MissingHttpClient, "missing HTTP client", "MissingHttpClient"},
      {Kind::InvalidSaverInterval, "background saver interval must be greater than zero",
       "InvalidSaverInterval"},
      {Kind::VoipBackendAlreadyInstalled, "a VoIP media backend is already installed on this client",
       "VoipBackendAlreadyInstalled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientBuildError::of(c.kind).message(), c.text);
    EXPECT_EQ(ClientBuildError::of(c.kind).debug(), c.debug);
  }
}

TEST(ClientBuildError, DurabilityHookUnsupportedAppendsTheExplanation) {
  EXPECT_EQ(ClientBuildError::durability_hook_unsupported("no fsync barrier").message(),
            "the configured backend does not support the inbound durability hook: no fsync barrier");
  EXPECT_EQ(ClientBuildError::durability_hook_unsupported("").message(),
            "the configured backend does not support the inbound durability hook: ");
  EXPECT_EQ(ClientBuildError::durability_hook_unsupported("x").debug(), R"(DurabilityHookUnsupported("x"))");
}

}  // namespace
}  // namespace ferrule::client::builder

#include "ferrule/src/client/builder/client_build_error.h"

#include <array>
#include <cassert>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::client::builder {

namespace {

struct Row {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<Row, 7> kRows = {{
    {"MissingRuntime", "missing async runtime"},
    {"MissingPersistenceManager", "missing persistence manager"},
    {"MissingTransportFactory", "missing transport factory"},
    {"MissingHttpClient", "missing HTTP client"},
    {"InvalidSaverInterval", "background saver interval must be greater than zero"},
    {"DurabilityHookUnsupported", "the configured backend does not support the inbound durability hook: "},
    {"VoipBackendAlreadyInstalled", "a VoIP media backend is already installed on this client"},
}};
static_assert(kRows.size() ==
              static_cast<std::size_t>(ClientBuildError::Kind::VoipBackendAlreadyInstalled) + 1);

}  // namespace

ClientBuildError ClientBuildError::of(Kind kind) {
  assert(kind != Kind::DurabilityHookUnsupported && "DurabilityHookUnsupported carries an explanation");
  return ClientBuildError(kind);
}

ClientBuildError ClientBuildError::durability_hook_unsupported(std::string explanation) {
  ClientBuildError error(Kind::DurabilityHookUnsupported);
  error.text_ = std::move(explanation);
  return error;
}

std::string ClientBuildError::message() const {
  const Row& row = kRows.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::DurabilityHookUnsupported) return std::string(row.text) + text_;
  return std::string(row.text);
}

std::string ClientBuildError::debug(bool pretty) const {
  const Row& row = kRows.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::DurabilityHookUnsupported) {
    return ferrobase::support::DebugTuple(row.name, pretty)
        .field(ferrobase::support::debug_quoted(text_))
        .finish();
  }
  return std::string(row.name);
}

}  // namespace ferrule::client::builder

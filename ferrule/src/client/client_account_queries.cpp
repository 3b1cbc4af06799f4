// client_account_queries.cpp - short queries of the account's state: its
// privacy settings and one A/B property flag.
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/typed_request.h"
#include "ferrule/src/client/typed_requests.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;

support::Task<std::expected<std::vector<ferrule::ferrobase::stanza::PrivacySetting>, IqError>>
Client::fetch_privacy_settings() {
  auto self = shared_from_this();
  support::logger_for("ferrule::client::iq_ops")->debug("Fetching privacy settings...");
  co_return co_await execute_iq(std::move(self), PrivacySettingsRequest{});
}

support::Task<std::optional<bool>> Client::ab_prop_flag(ferrule::ferrobase::store::ab_props::AbPropKey key) {
  const auto props = ab_props_;
  if (!props) co_return std::nullopt;
  co_return co_await props->bool_value(key);
}

}  // namespace ferrule::client

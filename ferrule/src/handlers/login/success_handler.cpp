#include "ferrule/src/handlers/login/success_handler.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/client/lifecycle/post_login.h"
#include "ferrule/src/client/unified_session.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::handlers::login {
namespace {

using ferrule::client::Client;
using ferrule::client::NodePtr;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kNodeIoTarget = "ferrule::client::node_io";

}  // namespace

std::optional<Jid> success_lid(const ferrule::ferrobase::binary::Node& stanza) {
  const auto log = logger_for(kNodeIoTarget);
  const auto* value = stanza.attrs.find("lid");
  if (value == nullptr) {
    log->warn("LID not found in <success> stanza. Group messaging may fail.");
    return std::nullopt;
  }
  if (const auto* jid = value->jid()) return *jid;
  const auto text = value->string()->view();
  auto parsed = Jid::parse(text);
  if (!parsed) {
    log->warn("Failed to parse LID from success stanza: {}", redacted_jid_text(text));
    return std::nullopt;
  }
  return std::move(*parsed);
}

Task<bool> handle_success(std::shared_ptr<Client> client, NodePtr stanza) {
  const auto generation = co_await ferrule::client::lifecycle::begin_login(client);
  if (!generation) co_return true;
  client->unified_session()->learn_offset(*stanza, *client->clock());
  auto lid = success_lid(*stanza);
  auto services = client->lifecycle_services();
  if (!services) services = std::make_shared<ferrule::client::lifecycle::LifecycleServices>();
  client->runtime()->spawn(
      ferrule::client::lifecycle::post_login_sequence(std::move(lid), *generation, client, std::move(services)),
      "post-login sequence");
  co_return true;
}

}  // namespace ferrule::handlers::login

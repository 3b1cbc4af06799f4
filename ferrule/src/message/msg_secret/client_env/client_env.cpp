#include "ferrule/src/message/msg_secret/client_env/client_env.h"

#include <utility>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"

namespace ferrule::message::msg_secret::client_env {

namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::JidServer;

Task<std::expected<std::optional<Jid>, std::string>> alternate_from_mapping(
    std::weak_ptr<ferrule::client::lid_pn::LidPnMapping> weak, Jid jid) {
  const auto mapping = weak.lock();
  if (!mapping) co_return std::optional<Jid>{};
  const bool is_lid = jid.server == JidServer::Lid;
  auto lookup = mapping->entry_for_jid(jid);
  auto entry = co_await std::move(lookup);
  if (!entry) co_return std::unexpected(entry.error().to_string());
  if (!*entry) co_return std::optional<Jid>{};
  const auto& other = is_lid ? (*entry)->phone_number : (*entry)->lid;
  if (!other || other->empty()) co_return std::optional<Jid>{};
  Jid out;
  out.user = CompactText(std::string_view(*other));
  out.server = is_lid ? JidServer::Pn : JidServer::Lid;
  co_return std::optional<Jid>(std::move(out));
}

}  // namespace

std::shared_ptr<const SecretEnv> make_secret_env(const std::shared_ptr<ferrule::client::Client>& client,
                                                 std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping,
                                                 SecretEnvOptions options) {
  auto env = std::make_shared<SecretEnv>();
  env->policy = client->msg_secret_policy();
  env->retention = options.retention;
  env->buffer = client->msg_secret_buffer();
  env->store = client->store();
  env->runtime = client->runtime();
  env->clock = client->clock();
  const std::weak_ptr<ferrule::client::Client> weak_client = client;
  env->own_pn = [weak_client]() -> std::optional<Jid> {
    const auto held = weak_client.lock();
    return held ? held->own_pn() : std::nullopt;
  };
  env->own_lid = [weak_client]() -> std::optional<Jid> {
    const auto held = weak_client.lock();
    return held ? held->own_lid() : std::nullopt;
  };
  if (mapping) {
    const std::weak_ptr<ferrule::client::lid_pn::LidPnMapping> weak_mapping = mapping;
    env->alternate_jid = [weak_mapping](Jid jid) { return alternate_from_mapping(weak_mapping, std::move(jid)); };
  }
  env->resolver = std::move(options.resolver);
  env->resolver_timeout = options.resolver_timeout;
  return env;
}

}  // namespace ferrule::message::msg_secret::client_env

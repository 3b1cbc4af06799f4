// key_request.cpp - the pre-key fetch request.
#include "ferrule/ferrobase/src/prekeys/key_request.h"

#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::prekeys {

Node build_key_request_node(std::span<const Jid> devices, std::optional<std::string_view> reason) {
  std::vector<Node> users;
  users.reserve(devices.size());
  for (const auto& device : devices) {
    auto user = binary::NodeBuilder("user").attr_jid("jid", device);
    if (reason) user = std::move(user).attr("reason", *reason);
    users.push_back(std::move(user).build());
  }
  return binary::NodeBuilder("key").children(std::move(users)).build();
}

iq::InfoQuery build_prekey_fetch_iq(std::span<const Jid> devices, std::optional<std::string_view> reason) {
  auto query = iq::new_get("encrypt", iq::server_jid(),
                           binary::NodeContent(std::vector<Node>{build_key_request_node(devices, reason)}));
  query.timeout = kPrekeyFetchTimeout;
  return query;
}

}  // namespace ferrule::ferrobase::prekeys

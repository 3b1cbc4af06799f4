#include "ferrule/ferrobase/src/iq/groups/group_jid.h"

namespace ferrule::ferrobase::iq::groups {

using binary::CompactText;
using binary::Jid;
using binary::JidServer;

GroupResult<Jid> group_jid_from_id(std::string_view id) {
  if (id.find('@') == std::string_view::npos) return Jid{.user = CompactText(id), .server = JidServer::Group};
  auto parsed = Jid::parse(id);
  if (!parsed) return std::unexpected(GroupStanzaError::jid(std::move(parsed).error()));
  return std::move(parsed).value();
}

Jid group_server_jid() { return Jid{.user = {}, .server = JidServer::Group}; }

}  // namespace ferrule::ferrobase::iq::groups

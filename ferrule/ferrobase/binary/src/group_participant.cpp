#include "ferrule/ferrobase/binary/src/group_participant.h"

namespace ferrule::ferrobase::binary::jid {

std::optional<Jid> participant_for_group_chat(JidServer chat_server, std::string_view participant) {
  if (chat_server != JidServer::Group) return std::nullopt;
  auto parsed = Jid::parse(participant);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace ferrule::ferrobase::binary::jid

#include "src/target/request_line.h"

namespace orvo::target {

std::string open_request_line(const Chat& chat) {
  std::string line = "open " + chat.jid;
  if (chat.text && !is_blank(*chat.text)) line += "\t" + percent_encode(*chat.text);
  return line;
}

std::string launch_request_line(const Target& target) {
  if (const auto* share = std::get_if<Share>(&target)) return "share " + percent_encode(share->text);
  return open_request_line(std::get<Chat>(target));
}

}  // namespace orvo::target

// request_line.h - the request line a start sends to a running copy for a target.
#ifndef SRC_TARGET_REQUEST_LINE_H
#define SRC_TARGET_REQUEST_LINE_H

#include <string>

#include "src/target/target.h"

namespace orvo::target {

/// "open " + JID, then a tab and the percent-encoded text when the text is
/// present and not blank.
[[nodiscard]] std::string open_request_line(const Chat& chat);
/// "share " + the percent-encoded text, or the open_request_line of a chat.
[[nodiscard]] std::string launch_request_line(const Target& target);

}  // namespace orvo::target

#endif  // SRC_TARGET_REQUEST_LINE_H

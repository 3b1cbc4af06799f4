// redacted_ids.h - how the handlers write people and devices into log
// lines: a value that could identify someone appears only as a keyed hash
// that is stable within one run of the program and differs in the next.
// (Whole stanzas are logged with client::node_io::redacted_stanza.)
//
//   log->debug("Updating LID from server to '{}'", redacted_jid(lid));
//     -> id#3fa4c1d2e5b60718@lid
#ifndef FERRULE_SRC_HANDLERS_REDACTED_IDS_H
#define FERRULE_SRC_HANDLERS_REDACTED_IDS_H

#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::handlers {

/// "id#" and 16 lower-case hexadecimal digits of the process's log
/// pseudonym of `value` (binary::jid::log_pseudonym, the keyed hash LogJid
/// uses too). The same value gives the same text within one run and, in
/// general, another one in the next.
[[nodiscard]] std::string redacted_id(std::string_view value);

/// The JID with its user replaced by redacted_id(user), its agent, device
/// and server kept: "id#...:3@lid". A JID without a user (a server) is
/// written as it is.
[[nodiscard]] std::string redacted_jid(const ferrule::ferrobase::binary::Jid& jid);

/// A text that may be a JID: redacted_jid of it when it parses as one with
/// a user, otherwise redacted_id of the whole text.
[[nodiscard]] std::string redacted_jid_text(std::string_view text);

}  // namespace ferrule::handlers

#endif  // FERRULE_SRC_HANDLERS_REDACTED_IDS_H

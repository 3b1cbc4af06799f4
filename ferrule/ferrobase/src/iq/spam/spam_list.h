// spam_list.h - the <spam_list> payload of a spam report: which message,
// contact, group or status the user reported, and from where in the
// interface.
//
//   <spam_list spam_flow="MessageMenu" jid=… subject=…>
//     <message id=… t=… from=… participant=…><raw v="3" mediatype=… local_message_type=…>bytes</raw></message>
//   </spam_list>
//
// The IQ around it (type "set", namespace "spam", to the user server) also
// carries the reported chat's trusted-contact token when one is held.
#ifndef FERRULE_FERROBASE_SRC_IQ_SPAM_SPAM_LIST_H
#define FERRULE_FERROBASE_SRC_IQ_SPAM_SPAM_LIST_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::iq::spam {

/// Where in the interface the report was made.
enum class SpamFlow : std::uint8_t {
  GroupSpamBannerReport = 0,
  GroupInfoReport = 1,
  MessageMenu = 2,
  ContactInfo = 3,
  StatusReport = 4,
};
/// The flow's wire text, its name ("MessageMenu", ...).
[[nodiscard]] std::string_view to_text(SpamFlow flow) noexcept;

/// One spam report.
struct SpamReport {
  std::string message_id;
  std::uint64_t timestamp = 0;
  std::optional<binary::Jid> from;
  std::optional<binary::Jid> participant;
  std::optional<binary::Bytes> raw;
  std::optional<std::string> media_type;          ///< written only with `raw`
  std::optional<std::string> local_message_type;  ///< written only with `raw`
  std::optional<binary::Jid> jid;
  std::optional<std::string> subject;
  SpamFlow spam_flow = SpamFlow::MessageMenu;
  /// The reported chat's trusted-contact token, for the IQ around the list.
  std::optional<binary::Bytes> tc_token;
};

/// The <spam_list> element of `report`; JIDs are written as text.
[[nodiscard]] binary::Node build_spam_list(const SpamReport& report);

}  // namespace ferrule::ferrobase::iq::spam

#endif  // FERRULE_FERROBASE_SRC_IQ_SPAM_SPAM_LIST_H

#include "ferrule/src/message/message_failure_reason.h"

#include <array>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::message {

namespace {

struct Row {
  std::string_view name;
  std::int32_t code;
};

constexpr std::array<Row, 17> kFailureRows = {{
    {"UnsupportedMessage", 415},
    {"StaleGroupAddressingMode", 421},
    {"NewChatMessagesCapped", 475},
    {"ParsingError", 487},
    {"UnrecognizedStanza", 488},
    {"UnrecognizedStanzaClass", 489},
    {"UnrecognizedStanzaType", 490},
    {"InvalidProtobuf", 491},
    {"InvalidHostedCompanionStanza", 493},
    {"MissingMessageSecret", 495},
    {"SignalErrorOldCounter", 496},
    {"MessageDeletedOnPeer", 499},
    {"UnhandledError", 500},
    {"UnsupportedAdminRevoke", 550},
    {"UnsupportedLIDGroup", 551},
    {"DBOperationFailed", 552},
    {"Unknown", 0},
}};
static_assert(kFailureRows.size() == static_cast<std::size_t>(MessageFailureReason::Kind::Unknown) + 1);

}  // namespace

std::string_view debug_name(MessageFailureReason::Kind kind) {
  return kFailureRows.at(static_cast<std::size_t>(kind)).name;
}

std::int32_t MessageFailureReason::code() const {
  if (kind_ == Kind::Unknown) return code_;
  return kFailureRows.at(static_cast<std::size_t>(kind_)).code;
}

std::string MessageFailureReason::debug() const {
  if (kind_ == Kind::Unknown) {
    return ferrobase::support::DebugTuple("Unknown").field(ferrobase::support::debug_number(code_)).finish();
  }
  return std::string(debug_name(kind_));
}

}  // namespace ferrule::message

// call_stanza.h - the parsed form of a received <call> stanza as far as the
// call handler's checks read it: who sent it, which action it carries, the
// action's call id and creator, and the body of an offer.
//
//   ORVO_TRY(parsed, CallStanza::parse(node));
//   if (!parsed) return;  // no known action: nothing to do
#ifndef FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_STANZA_H
#define FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_STANZA_H

#include <expected>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/call_vocabulary.h"
#include "ferrule/ferrobase/src/voip_control/call_offer_body.h"

namespace ferrule::ferrobase::voip_control {

/// The action child of a call stanza.
struct CallAction {
  stanza::CallActionTag kind = stanza::CallActionTag::Offer;
  std::string call_id;
  binary::Jid creator;
  /// The offer's body; present for every parsed offer.
  std::optional<CallOfferBody> offer_body;

  friend bool operator==(const CallAction&, const CallAction&) = default;
};

/// Why a call stanza was refused; message() is the text.
class CallStanzaError {
 public:
  explicit CallStanzaError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string message() const { return text_; }
  friend bool operator==(const CallStanzaError&, const CallStanzaError&) = default;

 private:
  std::string text_;
};

/// One parsed <call> stanza.
struct CallStanza {
  binary::Jid from;
  std::optional<binary::Jid> participant;
  CallAction action;

  /// The device that sent the stanza: its participant when present, else
  /// its from.
  [[nodiscard]] const binary::Jid& sender_device() const noexcept { return participant ? *participant : from; }

  /// Parses `node`: none when it carries no known action. Errors: "expected
  /// <call>, got <tag>", "<call> missing 'from' attribute", "<call> attrs:
  /// invalid 'participant'", "<tag> missing 'call-id'", "<tag> missing
  /// 'call-creator'", "<offer> carries no usable call key".
  [[nodiscard]] static std::expected<std::optional<CallStanza>, CallStanzaError> parse(const binary::Node& node);

  friend bool operator==(const CallStanza&, const CallStanza&) = default;
};

}  // namespace ferrule::ferrobase::voip_control

#endif  // FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_STANZA_H

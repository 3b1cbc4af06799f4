// send_preconditions.cpp - the fixed texts of the send's request checks.
#include "ferrule/src/send/send_preconditions.h"

#include <fmt/format.h>

namespace ferrule::send {

using ferrule::ferrobase::binary::Jid;
using ferrule::request::SendError;

namespace {

std::string missing_participant_text() {
  return fmt::format(
      "send_message to {} requires reaction_message.key.participant = status author (user JID). Use client.status() "
      "for posting new statuses.",
      kStatusBroadcast);
}

}  // namespace

std::expected<Jid, SendError> status_reaction_participant(const std::optional<std::string>& participant) {
  if (!participant) return std::unexpected(SendError::invalid_request(missing_participant_text()));
  auto parsed = Jid::parse(*participant);
  // An author that is no JID cannot be addressed either; the same text
  // tells the caller what the field must hold.
  if (!parsed) return std::unexpected(SendError::invalid_request(missing_participant_text()));
  return std::move(*parsed);
}

std::expected<Jid, SendError> own_lid_for_status(const std::optional<Jid>& own_lid) {
  if (!own_lid) {
    return std::unexpected(SendError::invalid_request(
        "cannot send status: device has no LID yet. Finish pairing / LID migration before posting status."));
  }
  return *own_lid;
}

std::expected<std::string, SendError> addon_target_sender(const std::optional<std::string>& participant,
                                                          const std::optional<std::string>& remote_jid) {
  if (participant) return *participant;
  if (remote_jid) return *remote_jid;
  return std::unexpected(SendError::invalid_request("target message key missing participant and remote_jid"));
}

std::expected<Jid, SendError> addon_target_chat(const std::optional<std::string>& remote_jid) {
  const std::string text = remote_jid.value_or("");
  auto parsed = Jid::parse(text);
  if (!remote_jid || !parsed) {
    return std::unexpected(SendError::invalid_request(fmt::format("invalid remote_jid in target key: {}", text)));
  }
  return std::move(*parsed);
}

}  // namespace ferrule::send

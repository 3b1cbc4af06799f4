#include "ferrule/ferrobase/src/voip_control/call_state.h"

namespace ferrule::ferrobase::voip_control {
namespace {

std::uint64_t optional_text_heap_bytes(const std::optional<std::string>& text) noexcept {
  return text.has_value() ? text_heap_bytes(*text) : 0;
}

std::uint64_t text_list_heap_bytes(const std::vector<std::string>& texts) noexcept {
  std::uint64_t bytes = texts.capacity() * sizeof(std::string);
  for (const auto& text : texts) bytes += text_heap_bytes(text);
  return bytes;
}

std::uint64_t participant_heap_bytes(const CallStateParticipant& participant) noexcept {
  return text_heap_bytes(participant.jid) + text_heap_bytes(participant.state) +
         optional_text_heap_bytes(participant.alternate_jid) + optional_text_heap_bytes(participant.display_name);
}

}  // namespace

std::uint64_t text_heap_bytes(const std::string& text) noexcept {
  // A string's own buffer holds exactly the capacity of an empty string.
  const std::size_t inline_capacity = std::string().capacity();
  if (text.capacity() <= inline_capacity) return 0;
  return text.capacity() + 1;
}

std::uint64_t CallState::heap_bytes(const CallState& state) noexcept {
  std::uint64_t bytes = text_heap_bytes(state.call_id) + text_heap_bytes(state.creator) +
                        text_heap_bytes(state.group_jid) + text_heap_bytes(state.link_token);
  bytes += optional_text_heap_bytes(state.media);
  bytes += text_list_heap_bytes(state.invited) + text_list_heap_bytes(state.removed);
  bytes += state.participants.capacity() * sizeof(CallStateParticipant);
  for (const auto& participant : state.participants) bytes += participant_heap_bytes(participant);
  return bytes;
}

std::uint64_t CallState::retained_bytes(const CallState& state) noexcept {
  return sizeof(CallState) + heap_bytes(state);
}

}  // namespace ferrule::ferrobase::voip_control

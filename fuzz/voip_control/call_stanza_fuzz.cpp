// call_stanza_fuzz.cpp - libFuzzer target for the reader of call stanzas.
//
// The input is an uncompressed frame payload (without the format byte) that
// the node decoder turns into a stanza. Whatever decodes is read by the call
// stanza parser, the offer body reader (for every known action element, with
// and without a participant) and the capability flag. Checks that none of
// them crashes or throws, that the key count and key sizes stay within their
// caps, and that a refusal always carries a text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/src/voip_control/call_action.h"
#include "ferrule/ferrobase/src/voip_control/call_offer_body.h"
#include "ferrule/ferrobase/src/voip_control/call_stanza.h"

namespace {

using namespace ferrule::ferrobase;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

void check_body(const voip_control::CallOfferBody& body) {
  if (body.call_keys.empty()) fail("a body without keys");
  if (body.call_keys.size() > voip_control::kMaxCallKeys) fail("more keys than the cap");
  for (const auto& key : body.call_keys) {
    if (key.key.ciphertext.size() > voip_control::kMaxCallKeyBytes) fail("a key above the size cap");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = binary::unmarshal_ref(binary::ByteView(data, size));
  if (!decoded) return 0;
  const binary::Node stanza = decoded->to_owned();

  const auto parsed = voip_control::CallStanza::parse(stanza);
  if (!parsed) {
    if (parsed.error().message().empty()) fail("a refusal without text");
  } else if (*parsed && (*parsed)->action.offer_body) {
    check_body(*(*parsed)->action.offer_body);
  }

  const binary::Jid sender{.user = binary::CompactText("1"), .server = binary::JidServer::Pn};
  const auto* action = voip_control::call::first_action_child(stanza.children());
  if (action == nullptr) return 0;
  for (const auto& participant : {std::optional<binary::Jid>(), std::optional<binary::Jid>(sender.with_device(2))}) {
    if (const auto body = voip_control::parse_call_offer_body(stanza, *action, participant, sender)) check_body(*body);
  }
  if (const auto* children = action->children()) {
    for (const auto& child : *children) {
      if (child.tag == "capability") (void)voip_control::call::capability_flag(&child);
    }
  }
  return 0;
}

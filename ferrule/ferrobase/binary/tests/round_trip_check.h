// round_trip_check.h - what the node codec promises for a node it decoded,
// checked by the unit tests and the node decoder's fuzz target alike.
//
// The promise, for every payload the decoder accepts:
//  1. the decoded node encodes (the encoder never refuses the decoder's
//     output), and the encoding starts with the uncompressed flag 0x00;
//  2. the decoder accepts that encoding;
//  3. the node read back has the same shape: the same tags, attribute keys in
//     the same order, the same children, the same byte contents;
//  4. every text reads back as written, except a text that the encoder
//     writes as a structured JID (see `expected_text`): that one reads back
//     as the text form of the JID it was written as, which drops an agent
//     suffix (".N" on the phone-number and hosted servers, "_N" anywhere),
//     a device on servers without a device form, and turns the legacy user
//     server into the current one. An attribute value written that way reads
//     back as a JID value; text content written raw reads back as bytes;
//  5. every JID value reads back equal, except the device of the JID forms
//     the encoder does not write (a messenger JID, an interop JID without an
//     integrator), which is written as a plain JID pair and reads back as 0;
//  6. an empty child list is written as LIST_EMPTY and reads back as no
//     content.
// The normalisation in 4 is not idempotent ("1.2.3@server" loses one ".N" per
// round trip), so a second round trip is not promised to give the same bytes.
#ifndef FERRULE_FERROBASE_BINARY_TESTS_ROUND_TRIP_CHECK_H
#define FERRULE_FERROBASE_BINARY_TESTS_ROUND_TRIP_CHECK_H

#include <algorithm>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"

namespace ferrule::ferrobase::binary::testing {

/// The text that reads back after `text` went through the encoder's string
/// rule.
inline std::string expected_text(std::string_view text) {
  constexpr std::size_t kRawThreshold = 128;  // longer texts are never planned
  if (text.size() >= kRawThreshold) return std::string(text);
  const auto plan = encoder::plan_string(text);
  if (plan.kind != encoder::StringPlan::Kind::JidPairFromText &&
      plan.kind != encoder::StringPlan::Kind::AdJidFromText) {
    return std::string(text);
  }
  Jid jid;
  jid.user = CompactText(text.substr(0, plan.user_length));
  jid.server = *jid::server_from_code(plan.dictionary_or_server);
  if (plan.kind == encoder::StringPlan::Kind::AdJidFromText) jid.device = plan.index;
  return jid.to_string();
}

/// Whether the encoder writes `text` as a structured JID.
inline bool written_as_jid(std::string_view text) {
  if (text.size() >= 128) return false;
  const auto kind = encoder::plan_string(text).kind;
  return kind == encoder::StringPlan::Kind::JidPairFromText || kind == encoder::StringPlan::Kind::AdJidFromText;
}

/// The JID value that reads back after `jid` went through the encoder.
inline Jid expected_jid(const JidRef& jid) {
  Jid out = jid.to_jid();
  out.agent = 0;
  const bool interop_form = out.server == JidServer::Interop && out.integrator != 0;
  if (interop_form) return out;
  out.integrator = 0;
  const bool ad_form = out.device != 0 && (out.server == JidServer::Pn || out.server == JidServer::Lid ||
                                           out.server == JidServer::Hosted || out.server == JidServer::HostedLid);
  if (!ad_form) out.device = 0;
  return out;
}

namespace detail {

inline std::string compare_nodes(const NodeRef& before, const NodeRef& after, const std::string& path) {
  const std::string here = path + "/" + std::string(before.tag.view());
  if (after.tag.view() != expected_text(before.tag.view())) return here + ": tag reads back as " + after.tag.str();
  if (after.attrs.size() != before.attrs.size()) return here + ": attribute count differs";
  for (std::size_t i = 0; i < before.attrs.size(); ++i) {
    const AttrRef& a = before.attrs[i];
    const AttrRef& b = after.attrs[i];
    const std::string at = here + "@" + std::string(a.key.view());
    if (b.key.view() != expected_text(a.key.view())) return at + ": key reads back as " + b.key.str();
    if (const auto* jid = a.value.jid()) {
      if (!b.value.is_jid() || b.value.jid()->to_jid() != expected_jid(*jid)) {
        return at + ": JID value " + jid->to_string() + " reads back as " + b.value.to_cow_str().str();
      }
      continue;
    }
    const std::string_view text = a.value.string()->view();
    if (written_as_jid(text)) {
      if (!b.value.is_jid() || b.value.jid()->to_string() != expected_text(text)) {
        return at + ": text " + std::string(text) + " reads back as " + b.value.to_cow_str().str();
      }
    } else if (!b.value.is_string() || b.value.string()->view() != text) {
      return at + ": text " + std::string(text) + " reads back as " + b.value.to_cow_str().str();
    }
  }
  const auto* before_children = before.children();
  if (before_children != nullptr && before_children->empty() && !after.content) return {};
  if (before.content.has_value() != after.content.has_value()) return here + ": content presence differs";
  if (!before.content) return {};
  if (const auto* children = before.children()) {
    const auto* read_back = after.children();
    if (read_back == nullptr || read_back->size() != children->size()) return here + ": children differ";
    for (std::size_t i = 0; i < children->size(); ++i) {
      auto mismatch = compare_nodes((*children)[i], (*read_back)[i], here);
      if (!mismatch.empty()) return mismatch;
    }
    return {};
  }
  if (const auto* bytes = before.bytes()) {
    const auto* read_back = after.bytes();
    if (read_back == nullptr || !std::equal(bytes->begin(), bytes->end(), read_back->begin(), read_back->end())) {
      return here + ": byte content differs";
    }
    return {};
  }
  const std::string_view text = std::get<TextRef>(*before.content).view();
  if (after.children() != nullptr) return here + ": text content reads back as children";
  const auto read_back = after.content_string();
  if (!read_back || read_back->view() != expected_text(text)) return here + ": text content differs";
  return {};
}

}  // namespace detail

/// Checks the promise above for `node`, decoded from a received payload.
/// Returns an empty text when it holds, otherwise what broke it.
inline std::string check_round_trip(const NodeRef& node) {
  const auto encoded = encoder::marshal(node.to_owned());
  if (!encoded) return "a decoded node does not encode: " + encoded.error().message();
  if (encoded->empty() || encoded->front() != 0x00) return "the encoding does not start with 0x00";
  const auto read_back = unmarshal_ref(ByteView(*encoded).subspan(1));
  if (!read_back) return "the encoding does not decode: " + read_back.error().message();
  return detail::compare_nodes(node, *read_back, "");
}

}  // namespace ferrule::ferrobase::binary::testing

#endif  // FERRULE_FERROBASE_BINARY_TESTS_ROUND_TRIP_CHECK_H

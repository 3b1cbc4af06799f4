#include "ferrule/ferrobase/src/stanza/enc_node.h"

#include <charconv>
#include <string_view>

namespace ferrule::ferrobase::stanza {
namespace {

constexpr std::uint8_t kDefaultEncVersion = 2;

std::uint8_t parse_version(std::optional<binary::TextRef> text) {
  if (!text) return kDefaultEncVersion;
  std::string_view digits = text->view();
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return kDefaultEncVersion;
  std::uint8_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultEncVersion;
  return value;
}

}  // namespace

std::optional<EncNode> EncNode::parse(const binary::NodeRef& node) {
  const binary::ByteView* bytes = node.bytes();
  if (bytes == nullptr) return std::nullopt;
  EncNode out;
  out.ciphertext.assign(bytes->begin(), bytes->end());
  const auto type = node.attr_text("type");
  out.enc_type = type ? std::string(type->view()) : std::string("pkmsg");
  out.version = parse_version(node.attr_text("v"));
  return out;
}

EncHeader read_enc_header(const binary::NodeRef& node, std::uint64_t value, std::uint8_t flag) {
  EncHeader out;
  out.version = parse_version(node.attr_text("v"));
  if (const auto state = node.attr_text("state")) out.state = std::string(state->view());
  if (const auto session = node.attr_text("session_type")) out.session_type = std::string(session->view());
  out.caller_value = value;
  out.caller_flag = flag;
  return out;
}

}  // namespace ferrule::ferrobase::stanza

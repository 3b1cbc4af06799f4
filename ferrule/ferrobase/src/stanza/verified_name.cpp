#include "ferrule/ferrobase/src/stanza/verified_name.h"

#include <span>
#include <string_view>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"

namespace ferrule::ferrobase::stanza {
namespace {

using Bytes = std::span<const std::uint8_t>;

/// Reads a base-128 varint at `pos`; none when it runs past the end or past
/// ten bytes.
std::optional<std::uint64_t> read_varint(Bytes bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 70 && pos < bytes.size(); shift += 7) {
    const std::uint8_t byte = bytes[pos++];
    value |= static_cast<std::uint64_t>(byte & 0x7FU) << shift;
    if ((byte & 0x80U) == 0) return value;
  }
  return std::nullopt;
}

/// The details field (field 1, length-delimited) of a verified-name
/// certificate; none when the certificate is malformed or has no details.
/// Every read is bounds-checked: the bytes come from the network.
std::optional<Bytes> certificate_details(Bytes bytes) {
  constexpr std::uint64_t kDetailsField = 1;
  std::optional<Bytes> details;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto key = read_varint(bytes, pos);
    if (!key) return std::nullopt;
    const std::uint64_t field = *key >> 3;
    switch (*key & 7U) {
      case 0:
        if (!read_varint(bytes, pos)) return std::nullopt;
        break;
      case 1:
        if (bytes.size() - pos < 8) return std::nullopt;
        pos += 8;
        break;
      case 2: {
        const auto length = read_varint(bytes, pos);
        if (!length || *length > bytes.size() - pos) return std::nullopt;
        if (field == kDetailsField) details = bytes.subspan(pos, static_cast<std::size_t>(*length));
        pos += static_cast<std::size_t>(*length);
        break;
      }
      case 5:
        if (bytes.size() - pos < 4) return std::nullopt;
        pos += 4;
        break;
      default:
        return std::nullopt;
    }
  }
  return details;
}

std::optional<std::string> text_of_first_name_child(const binary::NodeRef& node) {
  const binary::NodeRef* name = node.child_by_tag("name");
  if (name == nullptr || !name->content) return std::nullopt;
  const auto* text = std::get_if<binary::TextRef>(&*name->content);
  if (text == nullptr) return std::nullopt;
  return std::string(text->view());
}

std::optional<std::string> attr_string(const binary::NodeRef& node, std::string_view key) {
  const auto text = node.attr_text(key);
  if (!text) return std::nullopt;
  return std::string(text->view());
}

}  // namespace

VerifiedName VerifiedName::from_node(const binary::NodeRef& node) {
  VerifiedName out;
  out.name = attr_string(node, "name");
  if (!out.name) out.name = text_of_first_name_child(node);
  out.serial = attr_string(node, "serial");
  out.issuer = attr_string(node, "issuer");

  const binary::ByteView* bytes = node.bytes();
  if (bytes == nullptr) return out;
  out.certificate.emplace(bytes->begin(), bytes->end());

  const auto details_bytes = certificate_details(*bytes);
  if (!details_bytes) return out;
  ferroschema::VerifiedNameDetails details;
  if (!ferroschema::decode_verified_name_details(*details_bytes, details).has_value()) return out;
  if (!out.name && details.has_verified_name()) out.name = details.verified_name();
  if (!out.serial && details.has_serial()) out.serial = std::to_string(details.serial());
  if (!out.issuer && details.has_issuer()) out.issuer = details.issuer();
  return out;
}

}  // namespace ferrule::ferrobase::stanza

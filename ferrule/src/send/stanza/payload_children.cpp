// payload_children.cpp - reserved and derived extra children of a send.
#include "ferrule/src/send/stanza/payload_children.h"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::send::stanza {

namespace {

constexpr std::array<std::string_view, 4> kReservedTags = {"enc", "plaintext", "participants", "device-identity"};

}  // namespace

std::optional<ferrule::request::SendError> find_payload_child(std::span<const Node> children) {
  for (const auto& child : children) {
    const auto tag = child.tag.view();
    for (const auto reserved : kReservedTags) {
      if (tag == reserved) {
        return ferrule::request::SendError::invalid_request(
            fmt::format("extra stanza child <{}> is reserved by the send pipeline", tag));
      }
    }
  }
  return std::nullopt;
}

std::expected<std::vector<Node>, ferrule::request::SendError> merge_extra_children(const Jid& chat,
                                                                                   std::optional<Node> meta,
                                                                                   std::optional<Node> biz,
                                                                                   std::vector<Node> extra) {
  if (!meta && !biz) return extra;
  const bool group = chat.server == ferrule::ferrobase::binary::JidServer::Group;
  if (biz) {
    for (const auto& child : extra) {
      const auto tag = child.tag.view();
      if (tag == "biz" || (!group && tag == "bot")) {
        return std::unexpected(ferrule::request::SendError::invalid_request(
            fmt::format("extra stanza child <{}> conflicts with the one this send derives from the message", tag)));
      }
    }
  }
  std::vector<Node> merged;
  merged.reserve(extra.size() + 3);
  if (meta) merged.push_back(std::move(*meta));
  if (biz && !group) merged.push_back(ferrule::ferrobase::binary::NodeBuilder("bot").attr("biz_bot", "1").build());
  if (biz) merged.push_back(std::move(*biz));
  for (auto& child : extra) merged.push_back(std::move(child));
  return merged;
}

}  // namespace ferrule::send::stanza

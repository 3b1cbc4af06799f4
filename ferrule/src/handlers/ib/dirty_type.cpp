#include "ferrule/src/handlers/ib/dirty_type.h"

#include <array>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::handlers::ib {
namespace {

struct KnownType {
  DirtyType::Kind kind;
  std::string_view wire_name;
};

constexpr std::array kKnownTypes{
    KnownType{DirtyType::Kind::AccountSync, "account_sync"},
    KnownType{DirtyType::Kind::Groups, "groups"},
    KnownType{DirtyType::Kind::SyncdAppState, "syncd_app_state"},
    KnownType{DirtyType::Kind::NewsletterMetadata, "newsletter_metadata"},
};

}  // namespace

DirtyType DirtyType::parse(std::string_view text) {
  for (const auto& known : kKnownTypes) {
    if (known.wire_name == text) return DirtyType(known.kind, {});
  }
  return DirtyType(Kind::Other, std::string(text));
}

std::string_view DirtyType::wire_name() const noexcept {
  for (const auto& known : kKnownTypes) {
    if (known.kind == kind_) return known.wire_name;
  }
  return other_;
}

ferrule::ferrobase::iq::InfoQuery build_clean_iq(std::string id, const std::vector<DirtyEntry>& entries) {
  using ferrule::ferrobase::binary::Node;
  using ferrule::ferrobase::binary::NodeBuilder;
  std::vector<Node> cleans;
  cleans.reserve(entries.size());
  for (const auto& entry : entries) {
    auto clean = NodeBuilder("clean").attr("type", entry.type.wire_name());
    if (entry.timestamp) clean = std::move(clean).attr_u64("timestamp", *entry.timestamp);
    cleans.push_back(std::move(clean).build());
  }
  auto query = ferrule::ferrobase::iq::new_set("urn:xmpp:zaravuzu:dirty", ferrule::ferrobase::iq::server_jid(),
                                               std::move(cleans));
  query.id = std::move(id);
  return query;
}

}  // namespace ferrule::handlers::ib

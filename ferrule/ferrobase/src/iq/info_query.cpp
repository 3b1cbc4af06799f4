// info_query.cpp - constructors of an IQ request and its <iq> node.
#include "ferrule/ferrobase/src/iq/info_query.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq {

std::string_view iq_type_text(IqType type) noexcept { return type == IqType::Set ? "set" : "get"; }

InfoQuery InfoQuery::with_target(Jid new_target) && {
  target = std::move(new_target);
  return std::move(*this);
}

std::chrono::nanoseconds InfoQuery::effective_timeout() const noexcept {
  return timeout.value_or(std::chrono::nanoseconds(kDefaultIqTimeout));
}

namespace {

InfoQuery make_query(IqType type, std::string_view namespace_, Jid to, std::optional<NodeContent> content) {
  InfoQuery query;
  query.namespace_ = std::string(namespace_);
  query.type = type;
  query.to = std::move(to);
  query.content = std::move(content);
  return query;
}

}  // namespace

InfoQuery new_get(std::string_view namespace_, Jid to, std::optional<NodeContent> content) {
  return make_query(IqType::Get, namespace_, std::move(to), std::move(content));
}

InfoQuery new_set(std::string_view namespace_, Jid to, std::optional<NodeContent> content) {
  return make_query(IqType::Set, namespace_, std::move(to), std::move(content));
}

Jid server_jid() { return Jid{.user = {}, .server = binary::JidServer::Pn}; }

Node build_iq_node(InfoQuery query, std::string_view id) {
  auto builder = binary::NodeBuilder("iq")
                     .attr("id", id)
                     .attr("xmlns", query.namespace_)
                     .attr("type", iq_type_text(query.type))
                     .attr_jid("to", query.to);
  if (query.target && !query.target->user.empty()) builder = std::move(builder).attr_jid("target", *query.target);
  Node node = std::move(builder).build();
  node.content = std::move(query.content);
  return node;
}

}  // namespace ferrule::ferrobase::iq

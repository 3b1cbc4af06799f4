#include "testkit/localservice/stanzas.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace testkit::localservice::stanzas {

using ferrule::ferrobase::binary::NodeBuilder;

namespace {

/// An <iq> answering `request` with `type`.
NodeBuilder answer_to(const Node& request, std::string_view type) {
  auto builder = NodeBuilder("iq").attr("id", attr_of(request, "id").value_or("")).attr("type", type);
  if (const auto* to = request.attrs.find("to")) {
    if (const auto* jid = to->jid()) return std::move(builder).attr_jid("from", *jid);
    return std::move(builder).attr("from", to->to_string());
  }
  return builder;
}

}  // namespace

Node result_for(const Node& request, std::vector<Node> children) {
  auto builder = answer_to(request, "result");
  if (!children.empty()) builder = std::move(builder).children(std::move(children));
  return std::move(builder).build();
}

Node error_for(const Node& request, int code, std::string text) {
  auto error = NodeBuilder("error").attr("code", std::to_string(code)).attr("text", text).build();
  return answer_to(request, "error").children({std::move(error)}).build();
}

Responder iq_result(std::vector<Node> children) {
  return [children = std::move(children)](const ReplyContext& context) -> std::vector<Node> {
    if (context.trigger == nullptr) return {};
    return {result_for(*context.trigger, children)};
  };
}

Responder iq_error(int code, std::string text) {
  return [code, text = std::move(text)](const ReplyContext& context) -> std::vector<Node> {
    if (context.trigger == nullptr) return {};
    return {error_for(*context.trigger, code, text)};
  };
}

Node stream_error(std::string code) {
  return NodeBuilder("stream:error").attr("code", code).build();
}

Node stream_conflict(std::string type) {
  return NodeBuilder("stream:error").children({NodeBuilder("conflict").attr("type", type).build()}).build();
}

Node success(std::string lid, std::uint64_t unix_time) {
  auto builder = NodeBuilder("success").attr("t", std::to_string(unix_time));
  if (!lid.empty()) builder = std::move(builder).attr("lid", lid);
  return std::move(builder).build();
}

Node failure(std::string reason) {
  return NodeBuilder("failure").attr("reason", reason).build();
}

}  // namespace testkit::localservice::stanzas

// mex_query.cpp - the MEX request stanza.
#include "ferrule/ferrobase/src/iq/mex/mex_query.h"

#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::mex {

InfoQuery build_query_iq(const MexQuery& query) {
  auto node = binary::NodeBuilder("query").attr("query_id", query.doc_id).bytes(query.variables).build();
  return new_get("w:mex", server_jid(), std::vector<binary::Node>{std::move(node)});
}

std::expected<MexResponse, MexError> parse_response(const MexQuery& query, const binary::NodeRef& answer) {
  return parse_response(MexOperation{.name = query.name, .doc_id = query.doc_id}, answer);
}

std::expected<MexResponse, MexError> parse_response(const MexQuery& query, const binary::Node& answer) {
  return parse_response(query, answer.as_ref());
}

}  // namespace ferrule::ferrobase::iq::mex

// mex_query.h - one MEX (GraphQL) request: a stored operation named by its
// document id, with its variables as a JSON document.
//
//   MexQuery query{.variables = json_bytes, .name = "NewsletterJoin", .doc_id = "1234"};
//   auto iq = build_query_iq(query);
//   ... send it ...
//   auto response = parse_response(query, *answer);
#ifndef FERRULE_FERROBASE_SRC_IQ_MEX_MEX_QUERY_H
#define FERRULE_FERROBASE_SRC_IQ_MEX_MEX_QUERY_H

#include <expected>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/mex/mex_response.h"

namespace ferrule::ferrobase::iq::mex {

struct MexQuery {
  /// The operation's variables, a JSON document sent as it is.
  binary::Bytes variables;
  /// The operation's name, for failures and logs.
  std::string name;
  /// The stored document's id ("query_id").
  std::string doc_id;
};

/// "get" in "w:mex" to the server holding <query query_id> whose byte
/// content is the variables.
[[nodiscard]] InfoQuery build_query_iq(const MexQuery& query);

/// parse_response for the operation `query` names.
[[nodiscard]] std::expected<MexResponse, MexError> parse_response(const MexQuery& query,
                                                                  const binary::NodeRef& answer);
[[nodiscard]] std::expected<MexResponse, MexError> parse_response(const MexQuery& query,
                                                                  const binary::Node& answer);

}  // namespace ferrule::ferrobase::iq::mex

#endif  // FERRULE_FERROBASE_SRC_IQ_MEX_MEX_QUERY_H

// mex_fatal_error.h - a fatal error answered to a MEX (GraphQL over IQ) query.
#ifndef FERRULE_FERROBASE_SRC_STANZA_MEX_FATAL_ERROR_H
#define FERRULE_FERROBASE_SRC_STANZA_MEX_FATAL_ERROR_H

#include <cstdint>
#include <string>

namespace ferrule::ferrobase::stanza {

/// The fatal error of one MEX query.
struct MexFatalError {
  /// The query's name.
  std::string query;
  std::int32_t code = 0;
  /// The server's text for the error.
  std::string server_message;

  /// "MEX fatal error (query=<query>, code=<code>): <server_message>", the
  /// code in signed decimal.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const MexFatalError&, const MexFatalError&) = default;
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_MEX_FATAL_ERROR_H

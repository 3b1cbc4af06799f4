// mex_fatal_error.cpp - the text form of a MEX query's fatal error.
#include "ferrule/ferrobase/src/stanza/mex_fatal_error.h"

namespace ferrule::ferrobase::stanza {

std::string MexFatalError::message() const {
  std::string text = "MEX fatal error (query=";
  text.append(query).append(", code=").append(std::to_string(code)).append("): ").append(server_message);
  return text;
}

}  // namespace ferrule::ferrobase::stanza

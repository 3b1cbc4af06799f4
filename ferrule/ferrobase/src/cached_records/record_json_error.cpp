#include "ferrule/ferrobase/src/cached_records/record_json_error.h"

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::cached_records {

namespace {
std::string_view kind_name(RecordJsonError::Kind kind) noexcept {
  switch (kind) {
    case RecordJsonError::Kind::Syntax: return "Syntax";
    case RecordJsonError::Kind::Shape: return "Shape";
    case RecordJsonError::Kind::Value: return "Value";
    case RecordJsonError::Kind::Limit: return "Limit";
    case RecordJsonError::Kind::Encoding: return "Encoding";
  }
  return "Shape";
}
}  // namespace

RecordJsonError RecordJsonError::unknown_server(ferrule::ferrobase::binary::JidError cause) {
  RecordJsonError error(Kind::Value, cause.to_string());
  error.jid_cause_ = std::move(cause);
  return error;
}

std::string RecordJsonError::debug_string() const {
  return ferrule::ferrobase::support::debug_tuple(kind_name(kind_), ferrule::ferrobase::support::debug_quoted(text_));
}

}  // namespace ferrule::ferrobase::cached_records

// record_json_error.h - why a cached record's JSON text did not read (or,
// rarely, could not be written).
#ifndef FERRULE_FERROBASE_SRC_CACHED_RECORDS_RECORD_JSON_ERROR_H
#define FERRULE_FERROBASE_SRC_CACHED_RECORDS_RECORD_JSON_ERROR_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::cached_records {

/// The failure of a record's JSON reader or writer. Nothing is partly
/// filled in when a reader fails.
class RecordJsonError {
 public:
  enum class Kind : std::uint8_t {
    /// Not JSON (the text names the position of the problem).
    Syntax,
    /// JSON of the wrong shape: a wrong type, array length, missing or
    /// repeated key.
    Shape,
    /// A number outside its field's range, or a word the field does not
    /// know (server text, addressing mode, learning source).
    Value,
    /// A size or count over the reader's limits.
    Limit,
    /// A text that is not UTF-8 given to a writer.
    Encoding,
  };

  RecordJsonError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  /// A "server" text the JID type does not know; the JID error is the cause.
  [[nodiscard]] static RecordJsonError unknown_server(ferrule::ferrobase::binary::JidError cause);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The fixed text, e.g. "missing field `user`".
  [[nodiscard]] std::string message() const { return text_; }
  /// The JID type's own error behind an unknown server text.
  [[nodiscard]] const std::optional<ferrule::ferrobase::binary::JidError>& jid_cause() const noexcept { return jid_cause_; }
  /// Kind("text"), e.g. Shape("missing field `user`").
  [[nodiscard]] std::string debug_string() const;

 private:
  Kind kind_;
  std::string text_;
  std::optional<ferrule::ferrobase::binary::JidError> jid_cause_;
};

}  // namespace ferrule::ferrobase::cached_records

#endif  // FERRULE_FERROBASE_SRC_CACHED_RECORDS_RECORD_JSON_ERROR_H

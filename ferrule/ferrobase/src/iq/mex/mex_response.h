// mex_response.h - the JSON document a MEX (GraphQL over IQ, namespace
// "w:mex") answer carries in its <result> child, read strictly, and the
// judgement of its error entries.
//
//   ORVO_TRY(reply, mex::parse_response(MexOperation{"FetchChannel", "7501"}, answer));
//   const nlohmann::json& data = reply.data->json();   // include <nlohmann/json.hpp>
//
// A reply is an object {data, errors} (or the array [data, errors]); each
// errors entry is {message, extensions} (or [message, extensions]) and
// extensions {error_code, is_summary, is_retryable, severity} (or the array
// of the four). Unlisted members are skipped; a listed member twice, a
// wrong type, an array of the wrong length, trailing text or nesting deeper
// than kMaxMexDepth makes the reply unreadable.
#ifndef FERRULE_FERROBASE_SRC_IQ_MEX_MEX_RESPONSE_H
#define FERRULE_FERROBASE_SRC_IQ_MEX_MEX_RESPONSE_H

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/mex_fatal_error.h"

namespace ferrule::ferrobase::iq::mex {

/// Deepest nesting of arrays and objects read, the outermost counting 1.
inline constexpr std::size_t kMaxMexDepth = 127;

/// The generic JSON value of a reply's `data`, immutable and shared.
class MexData {
 public:
  explicit MexData(std::shared_ptr<const nlohmann::json> value) : value_(std::move(value)) {}
  /// The value; readable member by member once <nlohmann/json.hpp> is included.
  [[nodiscard]] const nlohmann::json& json() const noexcept { return *value_; }
  /// The value as compact JSON text.
  [[nodiscard]] std::string dump() const;
  friend bool operator==(const MexData& a, const MexData& b) noexcept;

 private:
  std::shared_ptr<const nlohmann::json> value_;
};

struct MexErrorExtensions {
  std::optional<std::int32_t> error_code;
  std::optional<bool> is_summary;
  std::optional<bool> is_retryable;
  std::optional<std::string> severity;
  friend bool operator==(const MexErrorExtensions&, const MexErrorExtensions&) = default;
};

struct MexGraphQLError {
  std::string message;
  std::optional<MexErrorExtensions> extensions;
  friend bool operator==(const MexGraphQLError&, const MexGraphQLError&) = default;
};

struct MexResponse {
  std::optional<MexData> data;
  /// In document order; none when absent or null.
  std::optional<std::vector<MexGraphQLError>> errors;
  friend bool operator==(const MexResponse&, const MexResponse&) = default;
};

/// Reads one reply document (UTF-8 JSON text). Only reads: a reply whose
/// errors hold entries is returned as it is. The error text names the
/// problem and its place ("struct MexResponse", "missing field `message`",
/// "duplicate field `data`", "invalid length 1, expected struct
/// MexResponse with 2 elements", ...).
[[nodiscard]] std::expected<MexResponse, std::string> read_response(std::string_view document);
[[nodiscard]] std::expected<MexResponse, std::string> read_response(std::span<const std::uint8_t> document);

/// A stored operation: its name and persisted-query document id.
struct MexOperation {
  std::string_view name;
  std::string_view doc_id;
};

/// Why a MEX request failed. A fatal answer keeps its MexFatalError.
class MexError {
 public:
  enum class Kind : std::uint8_t {
    /// "Missing <result> node in MEX response".
    MissingResult,
    /// "MEX result node content is not binary or string".
    UnsupportedContent,
    /// The document reader's text.
    Unreadable,
    /// The reply carried error entries.
    Fatal,
  };

  [[nodiscard]] static MexError of(Kind kind, std::string text) { return MexError(kind, std::move(text), {}); }
  [[nodiscard]] static MexError fatal(stanza::MexFatalError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const { return text_; }
  /// The fatal error of a Fatal failure, else null.
  [[nodiscard]] const stanza::MexFatalError* fatal_error() const noexcept {
    return fatal_ ? &*fatal_ : nullptr;
  }
  friend bool operator==(const MexError&, const MexError&) = default;

 private:
  MexError(Kind kind, std::string text, std::optional<stanza::MexFatalError> fatal)
      : kind_(kind), text_(std::move(text)), fatal_(std::move(fatal)) {}

  Kind kind_;
  std::string text_;
  std::optional<stanza::MexFatalError> fatal_;
};

/// The entry that stands for a failed reply: the first with is_summary
/// true, else the first with an error_code, else the first; null for none.
[[nodiscard]] const MexGraphQLError* chosen_error(const MexResponse& response) noexcept;

/// Whether `message` says the stored document id is stale: it holds
/// "doc_id", "persistedquery", "persisted query", "document not found" or
/// "unknown query", ASCII letters compared without case.
[[nodiscard]] bool names_stale_doc_id(std::string_view message) noexcept;

/// Reads the answer `answer` (an <iq>) to `operation`: its first <result>
/// child, whose byte or text content is the document. A reply with error
/// entries fails with the chosen entry as MexFatalError (code 500 when it
/// has none), after a warning on "Mex" when its message names a stale id.
[[nodiscard]] std::expected<MexResponse, MexError> parse_response(const MexOperation& operation,
                                                                  const binary::NodeRef& answer);
[[nodiscard]] std::expected<MexResponse, MexError> parse_response(const MexOperation& operation,
                                                                  const binary::Node& answer);

}  // namespace ferrule::ferrobase::iq::mex

#endif  // FERRULE_FERROBASE_SRC_IQ_MEX_MEX_RESPONSE_H

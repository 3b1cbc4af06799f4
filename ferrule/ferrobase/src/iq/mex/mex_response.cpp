// mex_response.cpp - strict reading of a MEX reply document and the
// judgement of its error entries.
//
// The document is parsed through nlohmann's SAX interface into a generic
// value while the handler counts the nesting depth and notes every key that
// repeats inside one object (by the object's place in the document), since
// the generic value itself keeps only the last of two equal keys. The three
// records are then read from the value by their places.
#include "ferrule/ferrobase/src/iq/mex/mex_response.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <set>
#include <utility>
#include <variant>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::mex {
namespace {

using nlohmann::json;
using MexRead = std::expected<void, std::string>;

/// One level of the document being parsed: its place and, for an object,
/// the keys seen so far.
struct MexSaxFrame {
  std::string place;
  bool is_object = false;
  std::size_t next_index = 0;
  std::string pending_key;
  std::set<std::string> keys;
};

/// `text` as one JSON-pointer step ("~" as "~0", "/" as "~1").
std::string mex_pointer_step(std::string_view text) {
  std::string out = "/";
  for (const char c : text) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

/// Builds the generic value and watches depth and repeated keys.
class MexSax {
 public:
  explicit MexSax(json& root) : dom_(root, /*allow_exceptions_=*/false) {}

  bool null() { return value_seen() && dom_.null(); }
  bool boolean(bool value) { return value_seen() && dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return value_seen() && dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return value_seen() && dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return value_seen() && dom_.number_float(value, text);
  }
  bool string(json::string_t& value) { return value_seen() && dom_.string(value); }
  bool binary(json::binary_t& value) { return value_seen() && dom_.binary(value); }
  bool start_object(std::size_t size) { return open(/*is_object=*/true) && dom_.start_object(size); }
  bool start_array(std::size_t size) { return open(/*is_object=*/false) && dom_.start_array(size); }
  bool end_object() {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  bool key(json::string_t& name) {
    auto& frame = frames_.back();
    if (!frame.keys.insert(name).second) repeated_.emplace(frame.place, name);
    frame.pending_key = name;
    return dom_.key(name);
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  /// (object place, key) for every key that appeared twice in one object.
  [[nodiscard]] const std::set<std::pair<std::string, std::string>>& repeated() const noexcept { return repeated_; }

 private:
  /// The place of the value that starts now, advancing the parent.
  std::string child_place() {
    if (frames_.empty()) return {};
    auto& parent = frames_.back();
    if (parent.is_object) return parent.place + mex_pointer_step(parent.pending_key);
    return parent.place + "/" + std::to_string(parent.next_index++);
  }

  bool value_seen() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().next_index;
    return true;
  }

  bool open(bool is_object) {
    if (frames_.size() >= kMaxMexDepth) {
      error_ = "recursion limit exceeded: arrays and objects nest deeper than " + std::to_string(kMaxMexDepth) +
               " levels";
      return false;
    }
    MexSaxFrame frame;
    frame.place = child_place();
    frame.is_object = is_object;
    frames_.push_back(std::move(frame));
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<MexSaxFrame> frames_;
  std::set<std::pair<std::string, std::string>> repeated_;
  std::string error_;
};

/// Reads the records out of the parsed value.
class MexRecordReader {
 public:
  explicit MexRecordReader(const std::set<std::pair<std::string, std::string>>& repeated) : repeated_(repeated) {}

  std::expected<MexResponse, std::string> response(json& value) {
    MexResponse out;
    json* data = nullptr;
    json* errors = nullptr;
    if (value.is_array()) {
      if (value.size() != 2) return std::unexpected(length_error(value.size(), "struct MexResponse with 2 elements", ""));
      data = &value[0];
      errors = &value[1];
    } else if (value.is_object()) {
      ORVO_TRY_VOID(no_repeats("", {"data", "errors"}));
      data = member(value, "data");
      errors = member(value, "errors");
    } else {
      return std::unexpected(type_error(value, "struct MexResponse", ""));
    }
    const std::string errors_place = value.is_array() ? "/1" : "/errors";
    if (data != nullptr && !data->is_null()) out.data = MexData(std::make_shared<const json>(std::move(*data)));
    if (errors != nullptr && !errors->is_null()) {
      if (!errors->is_array()) return std::unexpected(type_error(*errors, "a sequence", errors_place));
      std::vector<MexGraphQLError> entries;
      entries.reserve(errors->size());
      for (std::size_t index = 0; index < errors->size(); ++index) {
        ORVO_TRY(entry, error_entry((*errors)[index], errors_place + "/" + std::to_string(index)));
        entries.push_back(std::move(entry));
      }
      out.errors = std::move(entries);
    }
    return out;
  }

 private:
  static json* member(json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  }

  static std::string at(const std::string& place) { return place.empty() ? std::string() : " at " + place; }

  static std::string type_error(const json& value, std::string_view expected, const std::string& place) {
    return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected) + at(place);
  }

  static std::string length_error(std::size_t size, std::string_view expected, const std::string& place) {
    return "invalid length " + std::to_string(size) + ", expected " + std::string(expected) + at(place);
  }

  MexRead no_repeats(const std::string& place, std::initializer_list<const char*> keys) const {
    for (const auto* key : keys) {
      if (repeated_.contains({place, key})) return std::unexpected("duplicate field `" + std::string(key) + "`" + at(place));
    }
    return {};
  }

  std::expected<MexGraphQLError, std::string> error_entry(json& value, const std::string& place) {
    json* message = nullptr;
    json* extensions = nullptr;
    std::string message_place;
    std::string extensions_place;
    if (value.is_array()) {
      if (value.size() != 2) {
        return std::unexpected(length_error(value.size(), "struct MexGraphQLError with 2 elements", place));
      }
      message = &value[0];
      extensions = &value[1];
      message_place = place + "/0";
      extensions_place = place + "/1";
    } else if (value.is_object()) {
      ORVO_TRY_VOID(no_repeats(place, {"message", "extensions"}));
      message = member(value, "message");
      extensions = member(value, "extensions");
      message_place = place + "/message";
      extensions_place = place + "/extensions";
      if (message == nullptr) return std::unexpected("missing field `message`" + at(place));
    } else {
      return std::unexpected(type_error(value, "struct MexGraphQLError", place));
    }
    if (!message->is_string()) return std::unexpected(type_error(*message, "a string", message_place));
    MexGraphQLError out;
    out.message = message->get<std::string>();
    if (extensions != nullptr && !extensions->is_null()) {
      ORVO_TRY(read, error_extensions(*extensions, extensions_place));
      out.extensions = std::move(read);
    }
    return out;
  }

  std::expected<MexErrorExtensions, std::string> error_extensions(json& value, const std::string& place) {
    std::array<json*, 4> fields{};
    std::array<std::string, 4> places;
    static constexpr std::array<const char*, 4> kKeys = {"error_code", "is_summary", "is_retryable", "severity"};
    if (value.is_array()) {
      if (value.size() != 4) {
        return std::unexpected(length_error(value.size(), "struct MexErrorExtensions with 4 elements", place));
      }
      for (std::size_t index = 0; index < 4; ++index) {
        fields.at(index) = &value[index];
        places.at(index) = place + "/" + std::to_string(index);
      }
    } else if (value.is_object()) {
      ORVO_TRY_VOID(no_repeats(place, {"error_code", "is_summary", "is_retryable", "severity"}));
      for (std::size_t index = 0; index < 4; ++index) {
        fields.at(index) = member(value, kKeys.at(index));
        places.at(index) = place + "/" + kKeys.at(index);
      }
    } else {
      return std::unexpected(type_error(value, "struct MexErrorExtensions", place));
    }
    MexErrorExtensions out;
    if (const json* code = fields[0]; code != nullptr && !code->is_null()) {
      constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
      constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
      if (code->is_number_unsigned()) {
        const auto number = code->get<json::number_unsigned_t>();
        if (number > static_cast<json::number_unsigned_t>(kMax)) {
          return std::unexpected("invalid value: integer `" + std::to_string(number) + "`, expected i32" + at(places[0]));
        }
        out.error_code = static_cast<std::int32_t>(number);
      } else if (code->is_number_integer()) {
        const auto number = code->get<json::number_integer_t>();
        if (number < kMin || number > kMax) {
          return std::unexpected("invalid value: integer `" + std::to_string(number) + "`, expected i32" + at(places[0]));
        }
        out.error_code = static_cast<std::int32_t>(number);
      } else {
        return std::unexpected(type_error(*code, "i32", places[0]));
      }
    }
    for (std::size_t index : {std::size_t{1}, std::size_t{2}}) {
      const json* flag = fields.at(index);
      if (flag == nullptr || flag->is_null()) continue;
      if (!flag->is_boolean()) return std::unexpected(type_error(*flag, "a boolean", places.at(index)));
      (index == 1 ? out.is_summary : out.is_retryable) = flag->get<bool>();
    }
    if (const json* severity = fields[3]; severity != nullptr && !severity->is_null()) {
      if (!severity->is_string()) return std::unexpected(type_error(*severity, "a string", places[3]));
      out.severity = severity->get<std::string>();
    }
    return out;
  }

  const std::set<std::pair<std::string, std::string>>& repeated_;
};

std::expected<MexResponse, std::string> read_mex_document(std::string_view document) {
  try {
    json root;
    MexSax sax(root);
    const bool parsed = json::sax_parse(document.begin(), document.end(), &sax, json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) return std::unexpected(sax.error().empty() ? std::string("unreadable JSON document") : sax.error());
    MexRecordReader reader(sax.repeated());
    return reader.response(root);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("MEX reply is too large to read"));
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

char mex_fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool mex_contains_folded(std::string_view text, std::string_view needle) noexcept {
  if (needle.size() > text.size()) return false;
  for (std::size_t start = 0; start + needle.size() <= text.size(); ++start) {
    bool equal = true;
    for (std::size_t index = 0; index < needle.size() && equal; ++index) {
      equal = mex_fold(text[start + index]) == needle[index];
    }
    if (equal) return true;
  }
  return false;
}

}  // namespace

std::string MexData::dump() const { return value_->dump(); }

bool operator==(const MexData& a, const MexData& b) noexcept { return *a.value_ == *b.value_; }

std::expected<MexResponse, std::string> read_response(std::string_view document) { return read_mex_document(document); }

std::expected<MexResponse, std::string> read_response(std::span<const std::uint8_t> document) {
  return read_mex_document(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
}

MexError MexError::fatal(stanza::MexFatalError error) {
  auto text = error.message();
  return MexError(Kind::Fatal, std::move(text), std::move(error));
}

const MexGraphQLError* chosen_error(const MexResponse& response) noexcept {
  if (!response.errors || response.errors->empty()) return nullptr;
  const auto& errors = *response.errors;
  const auto summary = std::ranges::find_if(errors, [](const MexGraphQLError& entry) {
    return entry.extensions && entry.extensions->is_summary == true;
  });
  if (summary != errors.end()) return &*summary;
  const auto coded = std::ranges::find_if(
      errors, [](const MexGraphQLError& entry) { return entry.extensions && entry.extensions->error_code; });
  if (coded != errors.end()) return &*coded;
  return &errors.front();
}

bool names_stale_doc_id(std::string_view message) noexcept {
  static constexpr std::array<std::string_view, 5> kHints = {"doc_id", "persistedquery", "persisted query",
                                                             "document not found", "unknown query"};
  return std::ranges::any_of(kHints, [&](std::string_view hint) { return mex_contains_folded(message, hint); });
}

std::expected<MexResponse, MexError> parse_response(const MexOperation& operation, const binary::NodeRef& answer) {
  const auto* result = answer.child_by_tag("result");
  if (result == nullptr) {
    return std::unexpected(MexError::of(MexError::Kind::MissingResult, "Missing <result> node in MEX response"));
  }
  std::expected<MexResponse, std::string> read = std::unexpected(std::string());
  if (const auto* bytes = result->bytes()) {
    read = read_response(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  } else if (result->content && std::holds_alternative<binary::TextRef>(*result->content)) {
    read = read_response(std::get<binary::TextRef>(*result->content).view());
  } else {
    return std::unexpected(
        MexError::of(MexError::Kind::UnsupportedContent, "MEX result node content is not binary or string"));
  }
  if (!read) return std::unexpected(MexError::of(MexError::Kind::Unreadable, std::move(read).error()));
  const auto* chosen = chosen_error(*read);
  if (chosen == nullptr) return std::move(*read);
  if (names_stale_doc_id(chosen->message)) {
    support::logger_for("Mex")->warn(
        "MEX query '{}' (doc_id={}) looks like a stale persisted-query id: {}. Refresh ferrobase::iq::mex_operations "
        "from the latest web client bundle.",
        operation.name, operation.doc_id, chosen->message);
  }
  const std::int32_t code =
      chosen->extensions && chosen->extensions->error_code ? *chosen->extensions->error_code : 500;
  return std::unexpected(MexError::fatal(
      stanza::MexFatalError{.query = std::string(operation.name), .code = code, .server_message = chosen->message}));
}

std::expected<MexResponse, MexError> parse_response(const MexOperation& operation, const binary::Node& answer) {
  return parse_response(operation, answer.as_ref());
}

}  // namespace ferrule::ferrobase::iq::mex

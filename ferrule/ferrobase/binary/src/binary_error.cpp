#include "ferrule/ferrobase/binary/src/binary_error.h"

#include <cstdio>
#include <ostream>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::binary {
std::string_view BinaryError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::Io: return "Io";
    case Kind::InvalidToken: return "InvalidToken";
    case Kind::InvalidNode: return "InvalidNode";
    case Kind::NonStringKey: return "NonStringKey";
    case Kind::AttrParse: return "AttrParse";
    case Kind::MissingAttr: return "MissingAttr";
    case Kind::InvalidUtf8: return "InvalidUtf8";
    case Kind::Zlib: return "Zlib";
    case Kind::Jid: return "Jid";
    case Kind::UnexpectedEof: return "UnexpectedEof";
    case Kind::EmptyData: return "EmptyData";
    case Kind::LeftoverData: return "LeftoverData";
    case Kind::AttrList: return "AttrList";
    case Kind::MaxDepthExceeded: return "MaxDepthExceeded";
    case Kind::PlanMismatch: return "PlanMismatch";
    case Kind::UnexpectedFormatByte: return "UnexpectedFormatByte";
  }
  return "";
}

std::string BinaryError::to_string() const {
  switch (kind_) {
    case Kind::Io: return "I/O error: " + io_error().message();
    case Kind::InvalidToken: return "Invalid token read from stream: " + std::to_string(byte());
    case Kind::InvalidNode: return "Invalid node format";
    case Kind::NonStringKey: return "Attribute key was not a string";
    case Kind::AttrParse: return "Attribute parsing failed: " + text();
    case Kind::MissingAttr: return "Missing required attribute: " + text();
    case Kind::InvalidUtf8: return "Data is not valid UTF-8: " + utf8_error().to_string();
    case Kind::Zlib: return "Zlib decompression error: " + text();
    case Kind::Jid: return "JID parsing error: " + jid_error().to_string();
    case Kind::UnexpectedEof: return "Unexpected end of binary data";
    case Kind::EmptyData: return "Received empty data where payload was expected";
    case Kind::LeftoverData: return "Leftover data after decoding: " + std::to_string(count()) + " bytes";
    case Kind::AttrList: {
      std::string out = "Multiple attribute parsing errors: [";
      bool first = true;
      for (const auto& error : errors()) {
        if (!first) out += ", ";
        first = false;
        out += error.debug_string();
      }
      out += ']';
      return out;
    }
    case Kind::MaxDepthExceeded: return "Node nesting exceeded the maximum depth";
    case Kind::PlanMismatch: return "Exact-marshal encode diverged from its size plan";
    case Kind::UnexpectedFormatByte: {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "0x%02x", static_cast<unsigned>(byte()));
      return std::string("Packed payload starts with format byte ") + buf + ", expected an uncompressed 0x00";
    }
  }
  return {};
}

std::string BinaryError::debug_string() const {
  std::string out(kind_name());
  switch (kind_) {
    case Kind::InvalidNode:
    case Kind::NonStringKey:
    case Kind::UnexpectedEof:
    case Kind::EmptyData:
    case Kind::MaxDepthExceeded:
    case Kind::PlanMismatch: return out;
    case Kind::Io: out += "(" + io_error().debug_string() + ")"; return out;
    case Kind::InvalidToken:
    case Kind::UnexpectedFormatByte: out += "(" + std::to_string(byte()) + ")"; return out;
    case Kind::AttrParse:
    case Kind::MissingAttr:
    case Kind::Zlib:
      out += '(';
      ferrule::ferrobase::support::append_debug_quoted(out, text());
      out += ')';
      return out;
    case Kind::InvalidUtf8: out += "(" + utf8_error().debug_string() + ")"; return out;
    case Kind::Jid: out += "(" + jid_error().debug_string() + ")"; return out;
    case Kind::LeftoverData: out += "(" + std::to_string(count()) + ")"; return out;
    case Kind::AttrList: {
      out += "([";
      bool first = true;
      for (const auto& error : errors()) {
        if (!first) out += ", ";
        first = false;
        out += error.debug_string();
      }
      out += "])";
      return out;
    }
  }
  return out;
}

BinaryError BinaryError::clone() const {
  switch (kind_) {
    case Kind::Io: return io(io_error());
    case Kind::Jid: return jid(JidError::invalid_format(jid_error().to_string()));
    case Kind::AttrList: return attr_list(clone_list(errors()));
    default: break;
  }
  return std::visit(
      [this](const auto& value) -> BinaryError {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::vector<BinaryError>> || std::is_same_v<T, IoError> ||
                      std::is_same_v<T, JidError>) {
          return BinaryError(kind_, {});  // handled above
        } else {
          return BinaryError(kind_, value);
        }
      },
      payload_);
}

std::vector<BinaryError> BinaryError::clone_list(const std::vector<BinaryError>& list) {
  std::vector<BinaryError> out;
  out.reserve(list.size());
  for (const auto& error : list) out.push_back(error.clone());
  return out;
}

std::ostream& operator<<(std::ostream& out, const BinaryError& error) { return out << error.to_string(); }

}  // namespace ferrule::ferrobase::binary

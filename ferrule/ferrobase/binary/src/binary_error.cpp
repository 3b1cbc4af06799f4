#include "ferrule/ferrobase/binary/src/binary_error.h"

#include <cstdio>
#include <ostream>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::binary {
namespace {

using ferrule::ferrobase::support::debug_number;
using ferrule::ferrobase::support::debug_quoted;
using ferrule::ferrobase::support::debug_tuple;
using ferrule::ferrobase::support::ErrorObject;
using ferrule::ferrobase::support::ErrorValue;

template <class E>
std::shared_ptr<const ErrorValue<E>> link(E error) {
  return std::make_shared<const ErrorValue<E>>(std::move(error));
}

// Made at start-up so that reporting a failed allocation allocates nothing.
const auto kOutOfMemoryLink = link(IoError::of_kind(IoKind::Other, std::string(BinaryError::kOutOfMemoryText)));

}  // namespace

BinaryError BinaryError::io(IoError error) { return BinaryError(Kind::Io, link(std::move(error))); }

BinaryError BinaryError::invalid_utf8(Utf8Error error) { return BinaryError(Kind::InvalidUtf8, link(error)); }

BinaryError BinaryError::jid(JidError error) { return BinaryError(Kind::Jid, link(std::move(error))); }

BinaryError BinaryError::out_of_memory() noexcept { return BinaryError(Kind::Io, kOutOfMemoryLink); }

const IoError& BinaryError::io_error() const { return std::get<IoLink>(payload_)->value(); }

const Utf8Error& BinaryError::utf8_error() const { return std::get<Utf8Link>(payload_)->value(); }

const JidError& BinaryError::jid_error() const { return std::get<JidLink>(payload_)->value(); }

const ErrorObject* BinaryError::cause() const noexcept {
  switch (kind_) {
    case Kind::Io: return std::get<IoLink>(payload_).get();
    case Kind::InvalidUtf8: return std::get<Utf8Link>(payload_).get();
    case Kind::Jid: return std::get<JidLink>(payload_).get();
    default: return nullptr;
  }
}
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
    case Kind::AttrList:
      return "Multiple attribute parsing errors: " +
             ferrule::ferrobase::support::debug_list(errors(),
                                                     [](const BinaryError& error) { return error.debug_string(); });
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

std::string BinaryError::debug_string(bool pretty) const {
  const std::string_view name = kind_name();
  switch (kind_) {
    case Kind::InvalidNode:
    case Kind::NonStringKey:
    case Kind::UnexpectedEof:
    case Kind::EmptyData:
    case Kind::MaxDepthExceeded:
    case Kind::PlanMismatch: return std::string(name);
    case Kind::Io: return debug_tuple(name, io_error().debug_string(), pretty);
    case Kind::InvalidToken:
    case Kind::UnexpectedFormatByte: return debug_tuple(name, debug_number(byte()), pretty);
    case Kind::AttrParse:
    case Kind::MissingAttr:
    case Kind::Zlib: return debug_tuple(name, debug_quoted(text()), pretty);
    case Kind::InvalidUtf8: return debug_tuple(name, utf8_error().debug_string(), pretty);
    case Kind::Jid: return debug_tuple(name, jid_error().debug_string(pretty), pretty);
    case Kind::LeftoverData: return debug_tuple(name, debug_number(count()), pretty);
    case Kind::AttrList:
      return debug_tuple(name,
                         ferrule::ferrobase::support::debug_list(
                             errors(), [pretty](const BinaryError& error) { return error.debug_string(pretty); }, pretty),
                         pretty);
  }
  return std::string(name);
}

BinaryError BinaryError::clone() const {
  if (kind_ == Kind::AttrList) return attr_list(clone_list(errors()));
  return std::visit(
      [this](const auto& value) -> BinaryError {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::vector<BinaryError>>) {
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

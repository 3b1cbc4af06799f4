#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

#include <ostream>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::iq::groups {

std::string GroupStanzaError::message() const {
  switch (kind_) {
    case Kind::Message: return std::get<std::string>(payload_);
    case Kind::Binary: return std::get<binary::BinaryError>(payload_).message();
    case Kind::Jid: return std::get<binary::JidError>(payload_).to_string();
    case Kind::InvalidGroupJid: return "invalid group jid: " + std::get<binary::JidError>(payload_).to_string();
  }
  return {};
}

std::string GroupStanzaError::debug_string() const {
  using support::debug_tuple;
  switch (kind_) {
    case Kind::Message: return debug_tuple("Message", support::debug_quoted(std::get<std::string>(payload_)));
    case Kind::Binary: return debug_tuple("Binary", std::get<binary::BinaryError>(payload_).debug_string());
    case Kind::Jid: return debug_tuple("Jid", std::get<binary::JidError>(payload_).debug_string());
    case Kind::InvalidGroupJid:
      return debug_tuple("InvalidGroupJid", std::get<binary::JidError>(payload_).debug_string());
  }
  return {};
}

GroupStanzaError GroupStanzaError::clone() const {
  switch (kind_) {
    case Kind::Message: return text(std::get<std::string>(payload_));
    case Kind::Binary: return binary(std::get<binary::BinaryError>(payload_).clone());
    case Kind::Jid: return jid(std::get<binary::JidError>(payload_));
    case Kind::InvalidGroupJid: return invalid_group_jid(std::get<binary::JidError>(payload_));
  }
  return text({});
}

std::ostream& operator<<(std::ostream& out, const GroupStanzaError& error) { return out << error.message(); }

}  // namespace ferrule::ferrobase::iq::groups

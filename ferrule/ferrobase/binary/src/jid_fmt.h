// jid_fmt.h - fmt formatters for JIDs, kept apart from jid.h so that only
// code that formats JIDs pays for <fmt/format.h>.
//
//   spdlog::info("connected as {}", LogJid(own_jid));
#ifndef FERRULE_FERROBASE_BINARY_SRC_JID_FMT_H
#define FERRULE_FERROBASE_BINARY_SRC_JID_FMT_H

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

template <>
struct fmt::formatter<ferrule::ferrobase::binary::Jid> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const ferrule::ferrobase::binary::Jid& jid, Context& ctx) const {
    namespace jid_ns = ferrule::ferrobase::binary::jid;
    jid_ns::JidBuffer buffer;
    if (const auto len = jid_ns::write_into_buffer(buffer, jid.user.view(), jid.server, jid.agent, jid.device)) {
      return fmt::formatter<std::string_view>::format(std::string_view(buffer.data(), *len), ctx);
    }
    return fmt::formatter<std::string_view>::format(jid.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<ferrule::ferrobase::binary::JidRef> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const ferrule::ferrobase::binary::JidRef& jid, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(jid.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<ferrule::ferrobase::binary::LogJid> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const ferrule::ferrobase::binary::LogJid& jid, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(jid.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<ferrule::ferrobase::binary::JidError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const ferrule::ferrobase::binary::JidError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
  }
};

#endif  // FERRULE_FERROBASE_BINARY_SRC_JID_FMT_H

#include "ferrule/src/message/reporting/reporting_token.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/hkdf_derive.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/message/reporting/field_selection.h"

namespace ferrule::message::reporting {

namespace {

namespace core = ferrobase::libsignal::core;

constexpr const char* kRtLogTarget = "ferrobase::reporting_token";

void rt_append(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

bool excluded_from_token(const ferroschema::Message& message) {
  return message.has_reaction_message() || message.has_poll_update_message() ||
         message.has_keep_in_chat_message() || message.has_enc_reaction_message();
}

std::optional<ReportingToken> generate(const ferroschema::Message& message,
                                       std::span<const std::uint8_t> encoded, std::string_view message_id,
                                       const ferrobase::binary::Jid& first,
                                       const ferrobase::binary::Jid& second,
                                       std::optional<std::span<const std::uint8_t>> existing_secret) {
  if (excluded_from_token(message)) return std::nullopt;
  const auto selected = select_nested(encoded, top_level_table());
  if (!selected) return std::nullopt;

  ReportingToken out;
  if (existing_secret && existing_secret->size() == out.secret.size()) {
    std::copy(existing_secret->begin(), existing_secret->end(), out.secret.begin());
  } else {
    if (existing_secret) {
      ferrobase::support::logger_for(kRtLogTarget)->warn("Invalid existing secret size, generating new one");
    }
    core::OsRandom random;
    random.fill(out.secret.data(), out.secret.size());
  }

  Bytes info;
  info.reserve(128);
  rt_append(info, message_id);
  rt_append(info, first.to_string());
  rt_append(info, second.to_string());
  rt_append(info, kReportTokenLabel);
  auto key = ferrobase::libsignal::protocol::hkdf_derive(out.secret, std::nullopt, info, 32);
  if (!key) return std::nullopt;  // not reachable with a 32-byte output
  const auto mac = ferrobase::libsignal::crypto::crypto_provider().hmac_sha256(*key, *selected);
  core::wipe(*key);
  std::copy_n(mac.begin(), out.token.size(), out.token.begin());
  return out;
}

std::optional<ReportingToken> for_message(const ferroschema::Message& message, std::string_view message_id,
                                          const ferrobase::binary::Jid& first,
                                          const ferrobase::binary::Jid& second,
                                          std::optional<std::span<const std::uint8_t>> existing_secret) {
  if (excluded_from_token(message)) return std::nullopt;
  const std::string encoded = ferroschema::encode_message(message);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(encoded.data()),
                                            encoded.size());
  return generate(message, bytes, message_id, first, second, existing_secret);
}

ferrobase::binary::Node build_node(const ReportingToken& token) {
  std::vector<ferrobase::binary::Node> children;
  children.push_back(ferrobase::binary::NodeBuilder("reporting_token")
                         .attr("v", std::to_string(token.version))
                         .bytes(Bytes(token.token.begin(), token.token.end()))
                         .build());
  return ferrobase::binary::NodeBuilder("reporting").children(std::move(children)).build();
}

}  // namespace ferrule::message::reporting

// usync_response.h - the parsed answer to a usync query: the protocol
// summaries of its result section and one result per user with one entry
// per protocol child.
//
// The readers take the answer as the decoder gives it and copy what they
// keep, so a UsyncResponse outlives the received payload. They refuse any
// answer with more users, summaries, protocol children or devices than the
// caps below instead of collecting them.
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_RESPONSE_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_RESPONSE_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/usync/usync_error.h"
#include "ferrule/ferrobase/src/iq/usync/usync_vocabulary.h"
#include "ferrule/ferrobase/src/stanza/verified_name.h"

namespace ferrule::ferrobase::iq::usync {

using binary::Bytes;
using binary::Jid;
using binary::Node;
using binary::NodeRef;

/// Most <user> entries one answer may hold.
inline constexpr std::size_t kMaxUsers = 10'000;
/// Most children of the result section, and of one <user>.
inline constexpr std::size_t kMaxProtocolChildren = 64;
/// Most <device> entries of one device list.
inline constexpr std::size_t kMaxDevicesPerUser = 512;
/// Most entries of one feature, prompt or command list.
inline constexpr std::size_t kMaxListEntries = 256;
/// Largest signed key-index list accepted.
inline constexpr std::size_t kMaxSignedKeyBytes = 16 * 1024;

/// The error a protocol node carries instead of its data.
struct UsyncErrorInfo {
  std::optional<std::string> text;
  std::optional<std::uint32_t> backoff;
  std::optional<std::uint16_t> code;
  friend bool operator==(const UsyncErrorInfo&, const UsyncErrorInfo&) = default;
};

/// "usync <tag> error <code or unknown>[: <text>]" (the text only when
/// present and not empty).
[[nodiscard]] std::string protocol_error_text(std::string_view tag, const UsyncErrorInfo& error);

struct UsyncContactResult {
  std::string type;
  std::optional<std::string> username;
  std::optional<std::string> content;
  friend bool operator==(const UsyncContactResult&, const UsyncContactResult&) = default;
};

struct UsyncStatusResult {
  std::optional<std::string> text;
  std::optional<std::int64_t> t;
  friend bool operator==(const UsyncStatusResult&, const UsyncStatusResult&) = default;
};

struct UsyncTextStatusResult {
  std::optional<std::string> text;
  std::optional<std::uint32_t> ephemeral_duration_sec;
  std::optional<std::string> last_update_time;
  std::optional<std::string> emoji;
  friend bool operator==(const UsyncTextStatusResult&, const UsyncTextStatusResult&) = default;
};

struct UsyncDisappearingModeResult {
  std::uint32_t duration = 0;
  std::int64_t t = 0;
  bool ephemerality_disabled = false;
  friend bool operator==(const UsyncDisappearingModeResult&, const UsyncDisappearingModeResult&) = default;
};

/// The business protocol's answer.
struct UsyncBusinessResult {
  /// From the first <verified_name> child; none when it is absent, carries
  /// <error>, or gives none of the fields.
  std::optional<stanza::VerifiedName> verified_name;
  /// Without device and agent; none when absent or no JID.
  std::optional<Jid> pn_jid;
  friend bool operator==(const UsyncBusinessResult&, const UsyncBusinessResult&) = default;
};

struct UsyncPictureResult {
  std::uint64_t id = 0;
  friend bool operator==(const UsyncPictureResult&, const UsyncPictureResult&) = default;
};

struct UsyncLidResult {
  /// On the LID or hosted-LID server, device and agent 0.
  std::optional<Jid> lid;
  friend bool operator==(const UsyncLidResult&, const UsyncLidResult&) = default;
};

struct UsyncUsernameResult {
  std::optional<std::string> username;
  friend bool operator==(const UsyncUsernameResult&, const UsyncUsernameResult&) = default;
};

/// The bot protocol's profile.
struct UsyncBotResult {
  struct Creator {
    std::optional<std::string> name;
    std::optional<std::string> profile_url;
    friend bool operator==(const Creator&, const Creator&) = default;
  };
  std::string name;
  std::string attributes;
  std::string description;
  std::string category;
  bool is_default = false;
  std::string persona_id;
  /// (emoji, text) pairs.
  std::vector<std::pair<std::string, std::string>> prompts;
  /// (name, description) pairs.
  std::vector<std::pair<std::string, std::string>> commands;
  std::string commands_description;
  std::optional<bool> is_meta_created;
  std::optional<Creator> creator;
  /// "unknown", "yes", "no" or any other text as received.
  std::optional<std::string> posing_as_professional;
  friend bool operator==(const UsyncBotResult&, const UsyncBotResult&) = default;
};

struct UsyncFeatureResult {
  /// (value, feature) per known feature child, in document order.
  std::vector<std::pair<std::string, UsyncFeature>> features;
  friend bool operator==(const UsyncFeatureResult&, const UsyncFeatureResult&) = default;
};

/// One device of a user; id 0 is the primary device.
struct UsyncDevice {
  std::optional<std::uint32_t> key_index;
  std::uint16_t id = 0;
  bool is_hosted = false;
  friend bool operator==(const UsyncDevice&, const UsyncDevice&) = default;
};

struct UsyncDeviceList {
  std::optional<std::string> hash;
  std::vector<UsyncDevice> devices;
  friend bool operator==(const UsyncDeviceList&, const UsyncDeviceList&) = default;
};

struct UsyncKeyIndexList {
  std::int64_t ts = 0;
  std::optional<std::int64_t> expected_ts;
  std::optional<Bytes> signed_key_bytes;
  friend bool operator==(const UsyncKeyIndexList&, const UsyncKeyIndexList&) = default;
};

struct UsyncDevicesResult {
  std::optional<UsyncDeviceList> device_list;
  std::optional<UsyncKeyIndexList> key_index_list;
  friend bool operator==(const UsyncDevicesResult&, const UsyncDevicesResult&) = default;
};

/// The data of one protocol child; the alternative's index is the ordinal
/// of its UsyncProtocolResultTag plus one.
using UsyncProtocolData =
    std::variant<std::monostate, UsyncContactResult, UsyncDevicesResult, UsyncStatusResult, UsyncTextStatusResult,
                 UsyncDisappearingModeResult, UsyncBusinessResult, UsyncPictureResult, UsyncLidResult,
                 UsyncUsernameResult, UsyncBotResult, UsyncFeatureResult>;

/// One protocol child of a user: its data, or the error it carried.
struct UsyncProtocolResult {
  UsyncProtocolResultTag tag = UsyncProtocolResultTag::Contact;
  /// Set when the child carried <error>; `data` is then empty.
  std::optional<UsyncErrorInfo> error;
  UsyncProtocolData data;

  /// The record when this result holds a T, else null.
  template <typename T>
  [[nodiscard]] const T* get() const noexcept {
    return std::get_if<T>(&data);
  }
  friend bool operator==(const UsyncProtocolResult&, const UsyncProtocolResult&) = default;
};

struct UsyncUserResult {
  std::vector<UsyncProtocolResult> results;
  std::optional<Jid> jid;
  std::optional<Jid> pn_jid;

  /// The first result with `tag`, or null.
  [[nodiscard]] const UsyncProtocolResult* first(UsyncProtocolResultTag tag) const noexcept;
  friend bool operator==(const UsyncUserResult&, const UsyncUserResult&) = default;
};

/// One child of the result section.
struct UsyncProtocolSummary {
  std::optional<UsyncErrorInfo> error;
  std::optional<std::uint32_t> refresh;
  UsyncProtocolKind kind = UsyncProtocolKind::Feature;
  friend bool operator==(const UsyncProtocolSummary&, const UsyncProtocolSummary&) = default;
};

struct UsyncResponse {
  std::vector<UsyncProtocolSummary> summaries;
  std::vector<UsyncUserResult> users;
  friend bool operator==(const UsyncResponse&, const UsyncResponse&) = default;
};

/// Reads the answer (an <iq> whose first <usync> child holds <result> and
/// <list>). Unknown protocol tags are skipped; a protocol child carrying
/// <error> is a result, not a failure; any malformed protocol child, any
/// unreadable attribute and any list beyond the caps fails the whole answer.
/// Never throws; an allocation failure is reported as TooLarge.
[[nodiscard]] std::expected<UsyncResponse, UsyncParseError> parse_response(const NodeRef& answer);
/// The same over an owned answer.
[[nodiscard]] std::expected<UsyncResponse, UsyncParseError> parse_response(const Node& answer);

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_RESPONSE_H

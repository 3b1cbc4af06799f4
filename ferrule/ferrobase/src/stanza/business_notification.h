// business_notification.h - the reader of a <notification type="business">:
// who sent it, its id and time, and the one change of a business account it
// reports (removal, verified name, profile, catalogue, subscriptions).
//
//   ORVO_TRY(notification, business::parse_notification(stanza));
//   log->debug("Business notification: from={}, type={}, jid={}", ..., business::type_text(notification.change.kind), ...);
//
// Lists are bounded: at most kMaxBusinessListEntries product ids, collection
// ids and subscriptions are kept; later entries are left out.
#ifndef FERRULE_FERROBASE_SRC_STANZA_BUSINESS_NOTIFICATION_H
#define FERRULE_FERROBASE_SRC_STANZA_BUSINESS_NOTIFICATION_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/verified_name.h"

namespace ferrule::ferrobase::stanza::business {

/// The most entries of one list (product ids, collection ids, subscriptions)
/// read from a notification.
inline constexpr std::size_t kMaxBusinessListEntries = 256;

/// One subscription of a business.
struct BusinessSubscription {
  std::string id;
  std::string status;
  std::optional<std::int64_t> end_time;       ///< "subscription_end_time"
  std::optional<std::int64_t> creation_time;  ///< "subscription_creation_time"
  friend bool operator==(const BusinessSubscription&, const BusinessSubscription&) = default;
};

/// The change a business notification reports. Only the fields of its kind
/// are set.
struct BusinessChange {
  enum class Kind : std::uint8_t {
    RemoveJid,
    RemoveHash,
    VerifiedNameJid,
    VerifiedNameHash,
    Profile,
    ProfileHash,
    Product,
    Collection,
    Subscriptions,
    Unknown,
  };
  Kind kind = Kind::Unknown;
  /// RemoveJid, VerifiedNameJid.
  std::optional<binary::Jid> jid;
  /// RemoveHash, VerifiedNameHash, ProfileHash.
  std::string hash;
  /// VerifiedNameJid, VerifiedNameHash.
  std::optional<VerifiedName> verified_name;
  /// Product: the product ids; Collection: the collection ids.
  std::vector<std::string> ids;
  /// Subscriptions.
  std::vector<BusinessSubscription> subscriptions;
  friend bool operator==(const BusinessChange&, const BusinessChange&) = default;
};

/// "remove_jid", "remove_hash", "verified_name_jid", "verified_name_hash",
/// "profile", "profile_hash", "product", "collection", "subscriptions" or
/// "unknown".
[[nodiscard]] std::string_view type_text(BusinessChange::Kind kind) noexcept;

struct BusinessNotification {
  binary::Jid from;
  /// The "id" attribute; empty when absent.
  std::string id;
  /// The "t" attribute; 0 when absent or malformed.
  std::int64_t timestamp = 0;
  BusinessChange change;
  friend bool operator==(const BusinessNotification&, const BusinessNotification&) = default;
};

/// Why a business notification could not be read; message() is the text.
class BusinessNotificationError {
 public:
  explicit BusinessNotificationError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  friend bool operator==(const BusinessNotificationError&, const BusinessNotificationError&) = default;

 private:
  std::string text_;
};

/// Reads the stanza (copies what it keeps). Fails with "expected
/// <notification>, got <{tag}>", "expected type='business'", "notification
/// missing required 'from' attribute" or "notification timestamp {t} exceeds
/// i64::MAX". The change is the first that matches among the first
/// <remove>, <verified_name>, <profile>, <product_catalog> and
/// <subscriptions> children, in that order of priority; Unknown otherwise.
[[nodiscard]] std::expected<BusinessNotification, BusinessNotificationError> parse_notification(
    const binary::NodeRef& stanza);

}  // namespace ferrule::ferrobase::stanza::business

#endif  // FERRULE_FERROBASE_SRC_STANZA_BUSINESS_NOTIFICATION_H

// dirty_type.h - the kinds of the server's dirty notifications (<ib><dirty
// type timestamp>) and the clean request that acknowledges them.
//
//   auto query = build_clean_iq(client->generate_request_id(), {DirtyEntry{DirtyType::parse("groups"), 1700000000}});
#ifndef FERRULE_SRC_HANDLERS_IB_DIRTY_TYPE_H
#define FERRULE_SRC_HANDLERS_IB_DIRTY_TYPE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::handlers::ib {

/// The kind of a dirty notification; an unknown kind keeps its text.
class DirtyType {
 public:
  enum class Kind : std::uint8_t { AccountSync, Groups, SyncdAppState, NewsletterMetadata, Other };

  /// The kind of the wire name `text`; any other text is Other, kept as it came.
  [[nodiscard]] static DirtyType parse(std::string_view text);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// "account_sync", "groups", "syncd_app_state", "newsletter_metadata",
  /// or the kept text of Other.
  [[nodiscard]] std::string_view wire_name() const noexcept;
  /// Whether the notification waits for the end of offline delivery before
  /// it is cleaned ("groups" and "newsletter_metadata").
  [[nodiscard]] bool waits_for_offline() const noexcept {
    return kind_ == Kind::Groups || kind_ == Kind::NewsletterMetadata;
  }
  /// Whether a clean is followed by a re-sync of every app-state collection.
  [[nodiscard]] bool resyncs_app_state() const noexcept { return kind_ == Kind::SyncdAppState; }

  friend bool operator==(const DirtyType&, const DirtyType&) = default;

 private:
  DirtyType(Kind kind, std::string other) : kind_(kind), other_(std::move(other)) {}
  Kind kind_;
  std::string other_;
};

/// One dirty notification.
struct DirtyEntry {
  DirtyType type;
  std::optional<std::uint64_t> timestamp;
};

/// The clean request under `id`: a "set" in namespace
/// "urn:xmpp:zaravuzu:dirty" to the server with one <clean type [timestamp]>
/// per entry, in order.
[[nodiscard]] ferrule::ferrobase::iq::InfoQuery build_clean_iq(std::string id, const std::vector<DirtyEntry>& entries);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_DIRTY_TYPE_H

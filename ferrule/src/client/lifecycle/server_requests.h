// server_requests.h - the three requests of the post-login tasks that have
// no builder elsewhere: the A/B properties request and its answer, the
// privacy settings request and its answer, and the passive/active mode
// switch. Every reader of an answer is bounded and never throws.
//
//   auto query = build_props_request(device->props_hash, std::nullopt);
//   auto answer = parse_props_answer(**node);      // the <iq> result
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_SERVER_REQUESTS_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_SERVER_REQUESTS_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/props/props.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client::lifecycle {

using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::iq::InfoQuery;
using ferrule::ferrobase::store::ab_props::AbProp;

// [SECTION] A/B properties

/// Most properties read from one answer; the rest are left out.
inline constexpr std::size_t kMaxPropsPerAnswer = 20'000;
/// Longest property value kept; a longer value leaves its property out.
inline constexpr std::size_t kMaxPropValueBytes = 4096;

/// The request for the A/B properties: a "get" in namespace "abt" to the
/// server holding <props protocol="1"> with "hash" and "refresh_id" when
/// given.
[[nodiscard]] InfoQuery build_props_request(std::optional<std::string> hash, std::optional<std::uint32_t> refresh_id);

/// The A/B properties answer.
struct PropsAnswer {
  std::vector<AbProp> properties;  ///< in answer order
  std::optional<std::string> hash;
  bool delta_update = false;  ///< "delta_update" is "true": only changes
  std::optional<std::string> refresh;
  std::optional<std::string> refresh_id;
  std::optional<std::string> ab_key;
  /// Entries left out (no readable config code, value too long, over the
  /// limit), for the caller's log.
  std::size_t skipped = 0;
};

/// Reads the answer's <props> child ("<props> child not found" without
/// one): its attributes and one property per <prop config_code config_value>.
[[nodiscard]] std::expected<PropsAnswer, ferrule::ferrobase::support::GeneralError> parse_props_answer(
    const Node& answer);

/// The answer as the streaming reader gave it, with the same value limit
/// as parse_props_answer (a longer value leaves its property out).
[[nodiscard]] PropsAnswer props_answer_from(ferrule::ferrobase::iq::props::PropsResponse response);

// [SECTION] privacy settings

/// One privacy setting: a category ("readreceipts", "last", ...) and its value.
struct PrivacySetting {
  std::string category;
  std::string value;
  friend bool operator==(const PrivacySetting&, const PrivacySetting&) = default;
};

/// Most categories read from one answer.
inline constexpr std::size_t kMaxPrivacyCategories = 256;

/// A "get" in namespace "privacy" to the server holding an empty <privacy>.
[[nodiscard]] InfoQuery build_privacy_request();

/// Reads <privacy><category name value/>...</privacy> of the answer; a
/// category without "name" or "value" fails the whole answer ("missing name
/// in category", "missing value in category"). No <privacy> child: empty.
[[nodiscard]] std::expected<std::vector<PrivacySetting>, ferrule::ferrobase::support::GeneralError>
parse_privacy_settings(const Node& answer);

/// Whether read receipts are off: the category "readreceipts" has the value
/// "none" (a missing category counts as on).
[[nodiscard]] bool read_receipts_disabled(const std::vector<PrivacySetting>& settings);

// [SECTION] passive and active mode

/// A "set" in namespace "passive" to the server holding one empty <active>
/// (or <passive> when `active` is false).
[[nodiscard]] InfoQuery build_mode_request(bool active);

/// Checks the answer of build_mode_request: it must carry the same child,
/// else "<active> child not found" (or passive).
[[nodiscard]] std::expected<void, ferrule::ferrobase::support::GeneralError> check_mode_answer(const Node& answer,
                                                                                                bool active);

}  // namespace ferrule::client::lifecycle

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_SERVER_REQUESTS_H

// privacy.h - the account's privacy settings (namespace "privacy"): reading
// the list, writing one setting with its exception list, and the exception
// list's new hash from the answer.
//
//   ORVO_TRY(settings, parse_settings(*answer));
//   auto iq = build_set_setting_iq({.category = category, .value = value});
//   auto dhash = read_set_dhash(*reply);
#ifndef FERRULE_FERROBASE_SRC_IQ_PRIVACY_PRIVACY_H
#define FERRULE_FERROBASE_SRC_IQ_PRIVACY_PRIVACY_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/stanza/privacy_settings.h"

namespace ferrule::ferrobase::iq::privacy {

using stanza::PrivacyCategory;
using stanza::PrivacySetting;
using stanza::PrivacyValue;

/// Written as "add" or "remove".
enum class PrivacyExceptionAction : std::uint8_t { Add, Remove };

/// One user added to or removed from a setting's exception list.
struct PrivacyExceptionUser {
  Jid jid;
  /// The same user's phone-number JID.
  std::optional<Jid> pn_jid;
  PrivacyExceptionAction action = PrivacyExceptionAction::Add;
};

/// A setting's exception-list change, against the list the client knows.
struct PrivacyExceptions {
  /// The exception list's hash as last learned from the server.
  std::string dhash;
  std::vector<PrivacyExceptionUser> users;
};

/// One setting to write.
struct PrivacySettingUpdate {
  PrivacyCategory category;
  PrivacyValue value;
  std::optional<PrivacyExceptions> exceptions;
};

/// A failed read; message() is the fixed text.
class PrivacyError {
 public:
  explicit PrivacyError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  friend bool operator==(const PrivacyError&, const PrivacyError&) = default;

 private:
  std::string text_;
};

/// Most categories read from one answer; more fail the read.
inline constexpr std::size_t kMaxPrivacyCategories = 256;

/// The <category name value> entries of the answer's first <privacy>, in
/// order (other children skipped). Fails with "<privacy> child not found",
/// "missing name in category", "missing value in category" or "more than
/// 256 categories in <privacy>"; nothing partial is returned.
[[nodiscard]] std::expected<std::vector<PrivacySetting>, PrivacyError> parse_settings(
    const binary::NodeRef& response);
[[nodiscard]] std::expected<std::vector<PrivacySetting>, PrivacyError> parse_settings(const Node& response);

/// "set" in "privacy" to the server holding <privacy [addressing_mode="lid"]>
/// <category name value [dhash]> with one <user action jid [pn_jid]> per
/// exception user </privacy>.
[[nodiscard]] InfoQuery build_set_setting_iq(const PrivacySettingUpdate& update);

/// The "dhash" of the answer's first <privacy>'s first <category>; none when
/// any step is missing.
[[nodiscard]] std::optional<std::string> read_set_dhash(const binary::NodeRef& response);
[[nodiscard]] std::optional<std::string> read_set_dhash(const Node& response);

}  // namespace ferrule::ferrobase::iq::privacy

#endif  // FERRULE_FERROBASE_SRC_IQ_PRIVACY_PRIVACY_H

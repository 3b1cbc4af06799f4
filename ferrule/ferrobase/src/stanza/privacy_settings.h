// privacy_settings.h - the account's privacy settings as the server lists
// them: one value per category, in the server's order.
#ifndef FERRULE_FERROBASE_SRC_STANZA_PRIVACY_SETTINGS_H
#define FERRULE_FERROBASE_SRC_STANZA_PRIVACY_SETTINGS_H

#include <vector>

#include "ferrule/ferrobase/src/stanza/privacy_vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// One category's setting.
struct PrivacySetting {
  PrivacyCategory category;
  PrivacyValue value;
  friend bool operator==(const PrivacySetting&, const PrivacySetting&) = default;
};

/// The privacy settings list.
struct PrivacySettings {
  std::vector<PrivacySetting> settings;

  /// The first setting of `category`, or null. A named category matches
  /// only the same named category; a free-form name matches only a
  /// free-form entry with the same bytes. The pointer lives as long as
  /// `settings` is unchanged.
  [[nodiscard]] const PrivacySetting* get(const PrivacyCategory& category) const noexcept;
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_PRIVACY_SETTINGS_H

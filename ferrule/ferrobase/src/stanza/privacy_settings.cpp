#include "ferrule/ferrobase/src/stanza/privacy_settings.h"

namespace ferrule::ferrobase::stanza {

const PrivacySetting* PrivacySettings::get(const PrivacyCategory& category) const noexcept {
  for (const PrivacySetting& setting : settings) {
    // Equality compares the kind first and the kept text of a free-form
    // name byte for byte.
    if (setting.category == category) return &setting;
  }
  return nullptr;
}

}  // namespace ferrule::ferrobase::stanza

// i18n.h - the process-wide interface language and the translator.
//
// Languages: 0 English, then pt-BR, de, es, it, fr, ru, zh-Hans, zh-Hant, tr,
// id (1 to 10). A value above 10 counts as English. The translation tables
// arrive with the localisation; until then every text is English.
#ifndef SRC_UI_I18N_H
#define SRC_UI_I18N_H

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::ui::i18n {

/// The language chosen from the system's preferred languages (LANGUAGE,
/// LC_ALL, LC_MESSAGES, LANG); English when none matches.
[[nodiscard]] std::uint8_t language_from_system();
/// The language of a locale name such as "pt_BR.UTF-8" or "zh_TW"; 0 when unknown.
[[nodiscard]] std::uint8_t language_from_locale(std::string_view locale);

/// Sets the process-wide interface language (start-up does so once).
void set_interface_language(std::uint8_t language) noexcept;
[[nodiscard]] std::uint8_t interface_language() noexcept;

/// The text in the current interface language (English when untranslated).
[[nodiscard]] std::string translate(std::string_view english);

}  // namespace orvo::ui::i18n

#endif  // SRC_UI_I18N_H

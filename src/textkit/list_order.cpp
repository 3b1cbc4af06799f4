#include "src/textkit/list_order.h"

#include <algorithm>

#include "src/textkit/fold.h"

namespace orvo::textkit::order {

bool text_less(std::string_view a, std::string_view b) {
  // std::string_view compares bytes through char_traits<char>, which compares
  // as unsigned char: UTF-8 byte order, a prefix first.
  return a < b;
}

bool lowercase_less(std::string_view a, std::string_view b) { return text_less(to_lowercase(a), to_lowercase(b)); }

std::string lowercase_without_tilde_key(std::string_view text) {
  const auto start = text.find_first_not_of('~');
  return to_lowercase(start == std::string_view::npos ? std::string_view{} : text.substr(start));
}

bool lowercase_without_tilde_less(std::string_view a, std::string_view b) {
  return text_less(lowercase_without_tilde_key(a), lowercase_without_tilde_key(b));
}

std::string first_present_key(const ContactTexts& texts) {
  if (texts.first_name && !texts.first_name->empty()) return to_lowercase(*texts.first_name);
  if (texts.second_name && !texts.second_name->empty()) return to_lowercase(*texts.second_name);
  return to_lowercase(texts.always);
}

bool first_present_less(const ContactTexts& a, const ContactTexts& b) {
  return text_less(first_present_key(a), first_present_key(b));
}

bool folded_less(std::string_view a, std::string_view b) { return text_less(fold_for_search(a), fold_for_search(b)); }

bool folded_sender_less(const SenderName& name_of, std::string_view a, std::string_view b) {
  return folded_less(name_of(a), name_of(b));
}

bool folded_then_exact_less(std::string_view display_a, std::string_view other_a, std::string_view display_b,
                            std::string_view other_b) {
  const std::string fa = fold_for_search(display_a);
  const std::string fb = fold_for_search(display_b);
  if (fa != fb) return text_less(fa, fb);
  return text_less(other_a, other_b);
}

bool number_then_folded_less(const ChatSummaries& summaries, const NamedItem& a, const NamedItem& b) {
  const auto number = [&summaries](const NamedItem& item) -> std::uint64_t {
    const auto found = summaries.find(item.id);
    return found == summaries.end() ? 0 : found->second;
  };
  const std::uint64_t na = number(a);
  const std::uint64_t nb = number(b);
  if (na != nb) return na > nb;
  return folded_less(a.name, b.name);
}

std::optional<std::size_t> listed_position(std::span<const std::string> stored_order, const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string name = path.filename().string();
  if (name == "." || name == "..") return std::nullopt;  // a path that names no file
  const auto found = std::find(stored_order.begin(), stored_order.end(), name);
  if (found == stored_order.end()) return std::nullopt;
  return static_cast<std::size_t>(found - stored_order.begin());
}

bool listed_position_less(std::span<const std::string> stored_order, const std::filesystem::path& a,
                          const std::filesystem::path& b) {
  const auto pa = listed_position(stored_order, a);
  const auto pb = listed_position(stored_order, b);
  if (!pa) return false;  // unlisted never comes before anything
  if (!pb) return true;
  return *pa < *pb;
}

}  // namespace orvo::textkit::order

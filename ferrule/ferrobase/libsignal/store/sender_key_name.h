// sender_key_name.h - the name of one (group, sender) sender-key record:
// "group:sender", with the separator position kept so that a group id or
// sender containing ':' still splits correctly.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_STORE_SENDER_KEY_NAME_H
#define FERRULE_FERROBASE_LIBSIGNAL_STORE_SENDER_KEY_NAME_H

#include <string>
#include <string_view>

namespace ferrule::ferrobase::libsignal::store {

class SenderKeyName {
 public:
  SenderKeyName(std::string_view group_id, std::string_view sender)
      : text_(std::string(group_id) + ":" + std::string(sender)), separator_(group_id.size()) {}

  [[nodiscard]] std::string_view group_id() const noexcept { return std::string_view(text_).substr(0, separator_); }
  [[nodiscard]] std::string_view sender() const noexcept { return std::string_view(text_).substr(separator_ + 1); }
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  std::size_t separator_;
};

}  // namespace ferrule::ferrobase::libsignal::store

#endif  // FERRULE_FERROBASE_LIBSIGNAL_STORE_SENDER_KEY_NAME_H

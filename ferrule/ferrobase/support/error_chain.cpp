#include "ferrule/ferrobase/support/error_chain.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::support {

namespace {

/// A text error: the texts that the store and the client raise without a
/// type of their own.
class TextError final : public ErrorObject {
 public:
  TextError(std::string text, std::string debug_name)
      : text_(std::move(text)), debug_name_(std::move(debug_name)) {}
  std::string to_string() const override { return text_; }
  std::string debug_string(bool pretty) const override {
    if (debug_name_.empty()) return debug_quoted(text_);
    return debug_tuple(debug_name_, debug_quoted(text_), pretty);
  }

 private:
  std::string text_;
  std::string debug_name_;
};

/// The head of a GeneralError made from a message: the message, and the
/// cause when there is one.
class MessageError final : public ErrorObject {
 public:
  MessageError(std::string message, BoxedError cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string to_string() const override { return message_; }
  std::string debug_string(bool pretty) const override {
    const std::string cause = cause_ ? "Some(" + cause_->debug_string(pretty) + ")" : std::string("None");
    return DebugStruct("GeneralError", pretty)
        .field("message", debug_quoted(message_))
        .field("cause", cause)
        .finish();
  }
  const ErrorObject* source() const override { return cause_.get(); }

 private:
  std::string message_;
  BoxedError cause_;
};

}  // namespace

BoxedError make_text_error(std::string text, std::string debug_name) {
  return std::make_shared<const TextError>(std::move(text), std::move(debug_name));
}

std::string detail::quoted_text_debug(const std::string& text) {
  return debug_quoted(text);
}

std::string chain_text(const ErrorObject& object) {
  std::string out = object.to_string();
  std::string previous = out;
  const ErrorObject* link = object.source();
  for (int depth = 1; link != nullptr && depth < kMaxChainDepth; ++depth, link = link->source()) {
    std::string text = link->to_string();
    // A wrapper that shows its inner error's text alone would repeat it.
    if (text == previous) continue;
    out += ": ";
    out += text;
    previous = std::move(text);
  }
  return out;
}

GeneralError GeneralError::msg(std::string message) {
  return context_boxed(std::move(message), nullptr);
}

GeneralError GeneralError::context_boxed(std::string message, BoxedError cause) {
  return GeneralError(std::make_shared<const MessageError>(std::move(message), std::move(cause)));
}

}  // namespace ferrule::ferrobase::support

// bot_error.h - why building the bot failed: the device record could not be
// loaded from the store, the client builder refused its parts, or the
// connection's stanza handlers could not be registered.
#ifndef FERRULE_SRC_BOT_BOT_ERROR_H
#define FERRULE_SRC_BOT_BOT_ERROR_H

#include <string>
#include <variant>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/src/client/builder/client_build_error.h"
#include "ferrule/src/handlers/router/stanza_router.h"

namespace ferrule::bot {

class BotError {
 public:
  explicit BotError(ferrule::ferrobase::store_backend::StoreError error) : error_(std::move(error)) {}
  explicit BotError(ferrule::client::builder::ClientBuildError error) : error_(std::move(error)) {}
  explicit BotError(ferrule::handlers::router::DuplicateHandler error) : error_(std::move(error)) {}

  /// The store's error when loading the device record failed; else null.
  [[nodiscard]] const ferrule::ferrobase::store_backend::StoreError* store_error() const noexcept {
    return std::get_if<ferrule::ferrobase::store_backend::StoreError>(&error_);
  }
  /// The builder's error when the client could not be built; else null.
  [[nodiscard]] const ferrule::client::builder::ClientBuildError* build_error() const noexcept {
    return std::get_if<ferrule::client::builder::ClientBuildError>(&error_);
  }
  /// The inner error's text.
  [[nodiscard]] std::string message() const {
    return std::visit([](const auto& error) { return error.message(); }, error_);
  }

 private:
  std::variant<ferrule::ferrobase::store_backend::StoreError, ferrule::client::builder::ClientBuildError,
               ferrule::handlers::router::DuplicateHandler>
      error_;
};

}  // namespace ferrule::bot

#endif  // FERRULE_SRC_BOT_BOT_ERROR_H

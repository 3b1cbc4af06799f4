#include "ferrule/src/features/blocklist_error.h"

#include <utility>

#include "ferrule/src/features/detail/variant_debug.h"

namespace ferrule::features {

namespace support = ferrobase::support;
using ferrobase::store_backend::StoreError;

BlocklistError BlocklistError::iq(request::IqError iq_error) {
  BlocklistError error(Kind::Iq);
  error.inner_ = support::box_error(std::move(iq_error));
  return error;
}

BlocklistError BlocklistError::invalid_jid(std::string text) {
  BlocklistError error(Kind::InvalidJid);
  error.text_ = std::move(text);
  return error;
}

BlocklistError BlocklistError::internal(std::string text) {
  BlocklistError error(Kind::Internal);
  error.text_ = std::move(text);
  return error;
}

const request::IqError* BlocklistError::iq_error() const {
  return kind_ == Kind::Iq ? support::error_as<request::IqError>(inner_.get()) : nullptr;
}

std::string BlocklistError::message() const {
  switch (kind_) {
    case Kind::Iq:
      return inner_->to_string();
    case Kind::InvalidJid:
      return "invalid JID in blocklist: " + text_;
    case Kind::Internal:
      return "blocklist operation failed: " + text_;
  }
  return {};
}

std::string BlocklistError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::Iq:
      return detail::wrapped_debug("Iq", inner_, pretty);
    case Kind::InvalidJid:
      return detail::text_debug("InvalidJid", text_, pretty);
    case Kind::Internal:
      return detail::text_debug("Internal", text_, pretty);
  }
  return {};
}

TcTokenError TcTokenError::iq(request::IqError error) {
  return TcTokenError(Kind::Iq, support::box_error(std::move(error)));
}

TcTokenError TcTokenError::store(StoreError error) {
  return TcTokenError(Kind::Store, support::box_error(std::move(error)));
}

const request::IqError* TcTokenError::iq_error() const {
  return kind_ == Kind::Iq ? support::error_as<request::IqError>(inner_.get()) : nullptr;
}

const StoreError* TcTokenError::store_error() const {
  return kind_ == Kind::Store ? support::error_as<StoreError>(inner_.get()) : nullptr;
}

std::string TcTokenError::debug(bool pretty) const {
  return detail::wrapped_debug(kind_ == Kind::Iq ? "Iq" : "Store", inner_, pretty);
}

}  // namespace ferrule::features

#include "ferrule/src/request/server_error_class.h"

#include <array>

#include "ferrule/src/request/iq_error.h"
#include "ferrule/src/request/iq_response_error.h"

namespace ferrule::request {

namespace {

using ferrule::ferrobase::support::error_as;
using ferrule::ferrobase::support::ErrorObject;

/// Chains are walked no deeper than the error library walks them.
constexpr int kMaxDepth = ferrule::ferrobase::support::kMaxChainDepth;

constexpr std::array kNamedClasses{
    ServerErrorClass::bad_request(),   ServerErrorClass::forbidden(),
    ServerErrorClass::rate_overlimit(), ServerErrorClass::feature_not_available(),
    ServerErrorClass::internal_server_error(),
};

const ServerErrorCode* server_error_of(const ErrorObject* link) {
  if (const auto* wait = error_as<IqWaitError>(link);
      wait != nullptr && wait->kind() == IqWaitError::Kind::ServerError) {
    return wait->server_error();
  }
  if (const auto* iq = error_as<IqError>(link); iq != nullptr && iq->kind() == IqError::Kind::ServerError) {
    return iq->server_error();
  }
  return error_as<ServerErrorCode>(link);
}

}  // namespace

std::string_view ServerErrorClass::canonical_text() const noexcept {
  switch (kind_) {
    case Kind::BadRequest: return "bad-request";
    case Kind::Forbidden: return "forbidden";
    case Kind::RateOverlimit: return "rate-overlimit";
    case Kind::FeatureNotAvailable: return "feature-not-available";
    case Kind::InternalServerError: return "internal-server-error";
    case Kind::Other: break;
  }
  return {};
}

std::optional<ServerErrorClass> classify_server_error_code(std::uint16_t code, std::string_view text) {
  for (const auto& named : kNamedClasses) {
    if (named.code() != code) continue;
    if (text.empty() || text == named.canonical_text()) return named;
    return std::nullopt;
  }
  return ServerErrorClass::other(code);
}

const ServerErrorCode* find_server_error(const ErrorObject* error) {
  for (int depth = 0; error != nullptr && depth < kMaxDepth; ++depth) {
    // The cause is noted before the link is looked at, as the link may be
    // the last one.
    const ErrorObject* cause = error->source();
    if (const auto* found = server_error_of(error)) return found;
    error = cause;
  }
  return nullptr;
}

std::optional<ServerErrorClass> classify_server_error(const ErrorObject* error) {
  const auto* found = find_server_error(error);
  if (found == nullptr) return std::nullopt;
  return classify_server_error_code(found->code, found->text);
}

std::optional<ServerErrorClass> classify_server_error(const ferrule::ferrobase::support::GeneralError& error) {
  return classify_server_error(&error.head());
}

bool error_is_406(const ErrorObject* error) {
  const auto* found = find_server_error(error);
  return found != nullptr && found->code == 406;
}

}  // namespace ferrule::request

#include "ferrule/src/handlers/connect_failure_reason.h"

#include <array>
#include <charconv>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::handlers {

namespace {

struct Row {
  std::string_view name;
  std::int32_t code;
};

constexpr std::array<Row, 15> kRows = {{
    {"Generic", 400},
    {"LoggedOut", 401},
    {"TempBanned", 402},
    {"AccountLocked", 403},
    {"UnknownLogout", 406},
    {"ClientOutdated", 405},
    {"BadUserAgent", 409},
    {"CatExpired", 413},
    {"CatInvalid", 414},
    {"NotFound", 415},
    {"ClientUnknown", 418},
    {"InternalServerError", 500},
    {"Experimental", 501},
    {"ServiceUnavailable", 503},
    {"Unknown", 0},
}};
static_assert(kRows.size() == static_cast<std::size_t>(ConnectFailureReason::Kind::Unknown) + 1);

}  // namespace

std::string_view debug_name(ConnectFailureReason::Kind kind) { return kRows.at(static_cast<std::size_t>(kind)).name; }

ConnectFailureReason ConnectFailureReason::from_code(std::int32_t code) {
  for (std::size_t i = 0; i + 1 < kRows.size(); ++i) {
    if (kRows[i].code == code) return ConnectFailureReason(static_cast<Kind>(i), code);
  }
  return ConnectFailureReason(Kind::Unknown, code);
}

std::string ConnectFailureReason::debug() const {
  if (kind_ == Kind::Unknown) {
    return ferrobase::support::DebugTuple("Unknown").field(ferrobase::support::debug_number(code_)).finish();
  }
  return std::string(debug_name(kind_));
}

std::optional<ConnectFailureReason> parse_connect_failure_reason(std::optional<std::string_view> reason) {
  if (!reason || reason->empty()) return std::nullopt;
  std::uint32_t value = 0;
  const char* const end = reason->data() + reason->size();
  const auto [stop, error] = std::from_chars(reason->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  if (value >= (std::uint32_t{1} << 31)) return std::nullopt;
  return ConnectFailureReason::from_code(static_cast<std::int32_t>(value));
}

}  // namespace ferrule::handlers

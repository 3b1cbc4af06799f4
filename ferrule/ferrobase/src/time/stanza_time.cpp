// stanza_time.cpp - reading "t" with the attribute reader's number rule.
#include "ferrule/ferrobase/src/time/stanza_time.h"

#include <cstdint>
#include <optional>

#include "ferrule/ferrobase/binary/src/attr_parser.h"

namespace ferrule::ferrobase::time {

namespace {

using SystemTime = std::chrono::system_clock::time_point;

/// `seconds` after the epoch, when a system time point holds it.
std::optional<SystemTime> from_epoch_seconds(std::uint64_t seconds) {
  constexpr auto kMaxSeconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(SystemTime::duration::max()).count());
  if (seconds > kMaxSeconds) return std::nullopt;
  return SystemTime(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

}  // namespace

SystemTime t_attr_or_now(const binary::Node& node, const support::Clock& clock) {
  const binary::NodeRef ref = node.as_ref();
  binary::AttrParser attrs(ref);
  if (const auto t = attrs.optional_u64("t")) {
    if (const auto time = from_epoch_seconds(*t)) return *time;
  }
  return std::chrono::floor<std::chrono::milliseconds>(clock.system_now());
}

}  // namespace ferrule::ferrobase::time

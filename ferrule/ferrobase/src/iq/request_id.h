// request_id.h - the ids that pair an <iq> with its answer: the client's
// prefix (two random bytes in decimal joined by "."), a hyphen and a
// per-client counter, "37.201-0", "37.201-1", ...
//
//   RequestIdSource ids(RequestIdSource::prefix_from({37, 201}));
//   Node iq = build_iq_node(ids, std::move(query), std::nullopt);  // id "37.201-0"
#ifndef FERRULE_FERROBASE_SRC_IQ_REQUEST_ID_H
#define FERRULE_FERROBASE_SRC_IQ_REQUEST_ID_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq {

/// The client's prefix and its shared request counter (starting at 0).
/// Copies share the counter; next() is safe from any thread.
class RequestIdSource {
 public:
  explicit RequestIdSource(std::string prefix)
      : prefix_(std::move(prefix)), counter_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  /// "<first>.<second>", each byte in decimal without leading zeros.
  [[nodiscard]] static std::string prefix_from(std::array<std::uint8_t, 2> bytes);

  /// "<prefix>-<n>" with the counter's value before one atomic increment.
  [[nodiscard]] std::string next() const;
  [[nodiscard]] const std::string& prefix() const noexcept { return prefix_; }

 private:
  std::string prefix_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

/// build_iq_node under `id`, or under the source's next id when none is
/// given; the query's own id is never written.
[[nodiscard]] Node build_iq_node(const RequestIdSource& ids, InfoQuery query, std::optional<std::string_view> id);

}  // namespace ferrule::ferrobase::iq

#endif  // FERRULE_FERROBASE_SRC_IQ_REQUEST_ID_H

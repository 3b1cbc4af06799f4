// request_id.cpp - request ids and the <iq> node under one.
#include "ferrule/ferrobase/src/iq/request_id.h"

#include <utility>

namespace ferrule::ferrobase::iq {

std::string RequestIdSource::prefix_from(std::array<std::uint8_t, 2> bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]);
}

std::string RequestIdSource::next() const {
  return prefix_ + "-" + std::to_string(counter_->fetch_add(1, std::memory_order_relaxed));
}

Node build_iq_node(const RequestIdSource& ids, InfoQuery query, std::optional<std::string_view> id) {
  const std::string made = id ? std::string(*id) : ids.next();
  query.id.reset();
  return build_iq_node(std::move(query), made);
}

}  // namespace ferrule::ferrobase::iq

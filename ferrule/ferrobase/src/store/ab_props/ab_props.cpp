#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"

#include <utility>

#include "ferrule/ferrobase/src/store/ab_props/ab_prop_text.h"

namespace ferrule::ferrobase::store::ab_props {

Task<std::optional<bool>> AbProps::bool_value(AbPropKey key) const {
  auto hold = co_await state_lock_.lock_shared();
  const auto found = state_.properties.find(key.code);
  if (found == state_.properties.end()) co_return std::nullopt;
  co_return flag_from_text(found->second);
}

Task<bool> AbProps::get_bool(AbPropKey key) const {
  const std::optional<bool> stored = co_await bool_value(key);
  co_return stored.value_or(key.fallback.as_flag());
}

Task<std::int64_t> AbProps::get_value(AbPropKey key) const {
  auto hold = co_await state_lock_.lock_shared();
  const auto found = state_.properties.find(key.code);
  if (found == state_.properties.end()) co_return key.fallback.as_integer();
  co_return integer_from_text(found->second).value_or(key.fallback.as_integer());
}

Task<std::optional<std::string>> AbProps::get_text(AbPropKey key) const {
  auto hold = co_await state_lock_.lock_shared();
  const auto found = state_.properties.find(key.code);
  if (found == state_.properties.end()) co_return std::nullopt;
  co_return found->second;
}

Task<PropertyMap> AbProps::snapshot() const {
  auto hold = co_await state_lock_.lock_shared();
  co_return state_.properties;
}

Task<void> AbProps::register_codes(std::vector<std::uint32_t> codes) {
  auto hold = co_await registry_lock_.lock();
  registry_.insert(codes.begin(), codes.end());
}

Task<void> AbProps::begin_generation(std::uint64_t generation) {
  auto hold = co_await state_lock_.lock();
  state_.generation = generation;
  state_.any_received = false;
}

Task<std::optional<PropertyMap>> AbProps::apply_answer(std::uint64_t request_generation,
                                                        std::vector<AbProp> properties, AnswerKind kind) {
  auto registry_hold = co_await registry_lock_.lock_shared();
  auto state_hold = co_await state_lock_.lock();
  if (state_.generation != request_generation) co_return std::nullopt;

  if (kind == AnswerKind::Full) state_.properties.clear();
  for (auto& property : properties) {
    if (!registry_.contains(property.code)) continue;
    state_.properties.insert_or_assign(property.code, std::move(property.value));
  }
  if (kind == AnswerKind::Full) {
    state_.full_received = true;
    has_full_snapshot_.store(true, std::memory_order_release);
  }
  state_.any_received = true;
  co_return state_.properties;
}

Task<AbPropsWriter> AbProps::lock_for_write() {
  auto hold = co_await state_lock_.lock();
  co_return AbPropsWriter(std::move(hold), state_);
}

}  // namespace ferrule::ferrobase::store::ab_props

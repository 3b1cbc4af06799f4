// ab_props.h - the client's store of the service's A/B properties: a map
// from property code to value text behind an asynchronous read-write lock,
// with the registry of the codes it accepts and the connection generation
// whose answer it may take.
//
//   const auto days = co_await props.get_value(keys::kTcTokenDuration);
//   const auto kept = co_await props.apply_answer(generation, std::move(answer), AnswerKind::Full);
//
// Reads never fail: an absent or unreadable value gives the key's default.
// Every operation waits for the lock it needs and releases it before it
// returns. Usable from tasks on any executor; the store must outlive every
// operation running on it.
#ifndef FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROPS_H
#define FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROPS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ferrule/ferrobase/src/store/ab_props/ab_prop_key.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_hold.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::ferrobase::store::ab_props {

template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

/// Property code to value text.
using PropertyMap = std::unordered_map<std::uint32_t, std::string>;

/// One property of a server answer.
struct AbProp {
  std::uint32_t code = 0;
  std::string value;
};

/// Whether an answer holds every property or only the changed ones.
enum class AnswerKind : std::uint8_t { Full, Delta };

/// What the store holds under its state lock.
struct AbPropsState {
  PropertyMap properties;
  std::uint64_t generation = 0;  ///< the connection generation served now
  bool full_received = false;    ///< a full answer was applied in this generation's store
  bool any_received = false;     ///< an answer was applied since the generation began
};

class AbProps;

/// Exclusive access to the store's state; the write lock is held until the
/// writer is destroyed. Readers wait meanwhile.
class [[nodiscard]] AbPropsWriter {
 public:
  AbPropsWriter(AbPropsWriter&&) noexcept = default;
  AbPropsWriter& operator=(AbPropsWriter&&) noexcept = default;

  [[nodiscard]] AbPropsState& state() noexcept { return *state_; }
  /// Stores `value` under `code`, replacing an earlier value.
  void set(std::uint32_t code, std::string value) { state_->properties.insert_or_assign(code, std::move(value)); }

 private:
  friend class AbProps;
  AbPropsWriter(ferrule::ferrobase::support::AsyncHold hold, AbPropsState& state) noexcept
      : hold_(std::move(hold)), state_(&state) {}

  ferrule::ferrobase::support::AsyncHold hold_;
  AbPropsState* state_;
};

class AbProps {
 public:
  AbProps() = default;
  AbProps(const AbProps&) = delete;
  AbProps& operator=(const AbProps&) = delete;

  // [SECTION] reads

  /// The stored value read as a flag ("1", "true", "enabled" in any case);
  /// none when the property is absent.
  [[nodiscard]] Task<std::optional<bool>> bool_value(AbPropKey key) const;
  /// bool_value, or the key's default flag (false for a number default).
  [[nodiscard]] Task<bool> get_bool(AbPropKey key) const;
  /// The stored value as a signed decimal number; the key's default number
  /// (0 for a flag default) when absent or unreadable.
  [[nodiscard]] Task<std::int64_t> get_value(AbPropKey key) const;
  /// A copy of the stored text; none when absent (no default applies).
  [[nodiscard]] Task<std::optional<std::string>> get_text(AbPropKey key) const;
  /// A copy of every stored property.
  [[nodiscard]] Task<PropertyMap> snapshot() const;

  // [SECTION] writes

  /// Adds `codes` to the registry of codes the store accepts from answers.
  [[nodiscard]] Task<void> register_codes(std::vector<std::uint32_t> codes);
  /// Starts serving connection `generation`: answers of other generations
  /// are refused from now on, and no answer counts as received yet.
  [[nodiscard]] Task<void> begin_generation(std::uint64_t generation);
  /// Applies a server answer requested under `request_generation`: a full
  /// answer first removes every stored property; then each property whose
  /// code is registered is stored (replacing its earlier value), the others
  /// are dropped. Returns a copy of the resulting map, or none (changing
  /// nothing) when the store serves another generation by now.
  [[nodiscard]] Task<std::optional<PropertyMap>> apply_answer(std::uint64_t request_generation,
                                                              std::vector<AbProp> properties, AnswerKind kind);
  /// Waits for the write side of the state lock.
  [[nodiscard]] Task<AbPropsWriter> lock_for_write();

  /// Whether a full answer has been applied in this process; read without
  /// the lock (for choosing between a full and a delta request).
  [[nodiscard]] bool has_full_snapshot() const noexcept { return has_full_snapshot_.load(std::memory_order_acquire); }

  /// Tasks waiting for the state lock, for tests and diagnostics.
  [[nodiscard]] std::size_t waiting_on_state() const { return state_lock_.waiting(); }

 private:
  // Lock order: registry before state.
  mutable ferrule::ferrobase::support::AsyncRwLock registry_lock_;
  std::unordered_set<std::uint32_t> registry_;
  mutable ferrule::ferrobase::support::AsyncRwLock state_lock_;
  AbPropsState state_;
  std::atomic<bool> has_full_snapshot_{false};
};

}  // namespace ferrule::ferrobase::store::ab_props

#endif  // FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROPS_H

// alloc_guard.h - keeps allocation failures inside the decoders of outside
// input.
//
// The decoders of received frames and records return every failure as a
// value. Their allocations are bounded by the input (and the schema's
// element budget), but under a memory limit one can still fail;
// `guard_allocation` turns std::bad_alloc (and std::length_error, a request
// beyond what a container can hold) into the caller's error value instead of
// letting the exception leave the decoder.
//
//   return guard_allocation([&] { return decode_all(input); },
//                           [] { return DecodeError::out_of_memory(); });
#ifndef FERRULE_FERROBASE_SUPPORT_ALLOC_GUARD_H
#define FERRULE_FERROBASE_SUPPORT_ALLOC_GUARD_H

#include <expected>
#include <new>
#include <stdexcept>

namespace ferrule::ferrobase::support {

/// Runs `body` (returning a std::expected) and returns its result, or
/// `std::unexpected(on_failure())` when it ran out of memory.
template <typename Body, typename OnFailure>
[[nodiscard]] auto guard_allocation(Body&& body, OnFailure&& on_failure) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(on_failure());
  } catch (const std::length_error&) {
    return std::unexpected(on_failure());
  }
}

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_ALLOC_GUARD_H

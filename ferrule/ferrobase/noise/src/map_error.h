// map_error.h - turning one layer's error into another's on the way up.
//
// std::expected of GCC 12 has no transform_error(); this is the same for
// the Noise layer's own code:
//
//   ORVO_TRY(plain, map_error(cipher.open_copy(nonce, {}, data), NoiseError::decrypt));
#ifndef FERRULE_FERROBASE_NOISE_SRC_MAP_ERROR_H
#define FERRULE_FERROBASE_NOISE_SRC_MAP_ERROR_H

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace ferrule::ferrobase::noise {

/// `result` unchanged when it holds a value, otherwise `map` of its error.
template <class T, class E, class Map>
[[nodiscard]] auto map_error(std::expected<T, E>&& result, Map&& map)
    -> std::expected<T, std::remove_cvref_t<std::invoke_result_t<Map, E&&>>> {
  if (!result.has_value())
    return std::unexpected(std::invoke(std::forward<Map>(map), std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace ferrule::ferrobase::noise

#endif  // FERRULE_FERROBASE_NOISE_SRC_MAP_ERROR_H

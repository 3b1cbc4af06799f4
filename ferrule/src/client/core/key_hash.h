// key_hash.h - the 64-bit keyed hash of key texts that the client's change
// journals record instead of the texts themselves.
#ifndef FERRULE_SRC_CLIENT_CORE_KEY_HASH_H
#define FERRULE_SRC_CLIENT_CORE_KEY_HASH_H

#include <cstdint>
#include <string_view>

namespace ferrule::client::core {

/// SipHash-1-3 of `text` under keys drawn at random once per process (on
/// first use). Equal texts hash equal for the life of the process.
[[nodiscard]] std::uint64_t key_hash(std::string_view text) noexcept;

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_KEY_HASH_H

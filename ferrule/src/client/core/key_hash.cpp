#include "ferrule/src/client/core/key_hash.h"

#include <sodium.h>

#include <cstdlib>

#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::client::core {
namespace {

const ferrule::ferrobase::support::SipKey& process_key() {
  static const ferrule::ferrobase::support::SipKey key = [] {
    if (sodium_init() < 0) std::abort();
    ferrule::ferrobase::support::SipKey k;
    randombytes_buf(&k.k0, sizeof(k.k0));
    randombytes_buf(&k.k1, sizeof(k.k1));
    return k;
  }();
  return key;
}

}  // namespace

std::uint64_t key_hash(std::string_view text) noexcept {
  return ferrule::ferrobase::support::sip_hash_1_3(text, process_key());
}

}  // namespace ferrule::client::core

// identity_reads.cpp - the own identity and the stored identity check.
#include "ferrule/ferrobase/src/store/identity_reads.h"

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::store {

namespace core = ferrule::ferrobase::libsignal::core;

ferrule::ferrobase::libsignal::store::IdentityKeyPair own_identity_key_pair(
    const ferrule::ferrobase::store::device::Device& device) {
  return {device.identity_key.public_key, device.identity_key.private_key};
}

std::uint32_t own_registration_id(const ferrule::ferrobase::store::device::Device& device) noexcept {
  return device.registration_id;
}

std::expected<std::optional<core::PublicKey32>, core::SignalError> decode_stored_identity(
    std::optional<std::shared_ptr<const core::Bytes>> blob) {
  // Taken by value: the shared bytes are released when this returns.
  if (!blob || *blob == nullptr || (*blob)->empty()) return std::optional<core::PublicKey32>{};
  const auto& bytes = **blob;
  core::PublicKey32 key{};
  if (bytes.size() != key.size()) {
    auto length_error = core::SignalError::bad_key_length(bytes.size());
    return std::unexpected(
        core::SignalError::backend("stored record", ferrule::ferrobase::support::box_error(std::move(length_error))));
  }
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return std::optional<core::PublicKey32>{key};
}

}  // namespace ferrule::ferrobase::store

#include "ferrule/src/client/core/sender_key_scratch.h"

#include <spdlog/spdlog.h>

#include <cassert>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client::core {
namespace {

namespace ls = ferrule::ferrobase::libsignal;

/// The calling thread's scratch buffer and its in-use mark.
struct Scratch {
  ls::core::Bytes bytes;
  bool in_use = false;
};

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

/// Marks the scratch buffer used for one call.
class ScratchUse {
 public:
  explicit ScratchUse(Scratch& scratch) : scratch_(scratch) {
    assert(!scratch_.in_use && "encrypt_with_scratch re-entered on one thread");
    scratch_.in_use = true;
    scratch_.bytes.clear();
  }
  ~ScratchUse() {
    // The plaintext's ciphertext must not linger between calls.
    scratch_.bytes.assign(scratch_.bytes.size(), 0);
    scratch_.bytes.clear();
    scratch_.in_use = false;
  }
  ScratchUse(const ScratchUse&) = delete;
  ScratchUse& operator=(const ScratchUse&) = delete;

 private:
  Scratch& scratch_;
};

}  // namespace

std::expected<ls::core::Bytes, ls::core::SignalError> encrypt_with_scratch(
    const ls::protocol::SenderMessageKey& key, ls::core::ByteView plaintext,
    const ls::crypto::SignalCryptoProvider& provider) {
  auto& scratch = thread_scratch();
  const ScratchUse use(scratch);
  scratch.bytes.reserve(plaintext.size() + 16);
  const auto encrypted = provider.aes256_cbc_encrypt(key.cipher_key.bytes, key.iv.bytes, plaintext, scratch.bytes);
  if (!encrypted) {
    ferrule::ferrobase::support::logger_for(kGroupCipherLogTarget)
        ->error("outgoing sender key state corrupt for distribution");
    return std::unexpected(ls::core::SignalError::invalid_sender_key_session());
  }
  return ls::core::Bytes(scratch.bytes.begin(), scratch.bytes.end());
}

}  // namespace ferrule::client::core

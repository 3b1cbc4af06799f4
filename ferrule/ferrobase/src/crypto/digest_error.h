// digest_error.h - the error of the digests and MACs of this library.
#ifndef FERRULE_FERROBASE_SRC_CRYPTO_DIGEST_ERROR_H
#define FERRULE_FERROBASE_SRC_CRYPTO_DIGEST_ERROR_H

#include <string>
#include <utility>

namespace ferrule::ferrobase::crypto {

/// A digest or MAC computation failed (the crypto library refused it or the
/// state was used wrongly).
class DigestError {
 public:
  explicit DigestError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string message() const { return text_; }
  friend bool operator==(const DigestError&, const DigestError&) = default;

 private:
  std::string text_;
};

}  // namespace ferrule::ferrobase::crypto

#endif  // FERRULE_FERROBASE_SRC_CRYPTO_DIGEST_ERROR_H

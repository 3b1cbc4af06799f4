// media_conn_error.h - why a media connection answer or one of its hosts
// was refused.
#ifndef FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_CONN_ERROR_H
#define FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_CONN_ERROR_H

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::iq::media_conn {

/// A closed set of failures with fixed texts.
class MediaConnError {
 public:
  enum class Kind : std::uint8_t {
    /// "Missing media_conn node in response"
    MissingNode,
    /// "Missing 'auth' attribute in media_conn response"
    MissingAuth,
    /// "missing hostname attribute" (one <host>)
    MissingHostname,
  };

  constexpr MediaConnError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: a kind is an error

  [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
  /// The fixed text of the kind.
  [[nodiscard]] std::string message() const;
  /// The variant name: MissingNode, MissingAuth, MissingHostname.
  [[nodiscard]] std::string debug_string() const;

  friend constexpr bool operator==(MediaConnError, MediaConnError) noexcept = default;

 private:
  Kind kind_;
};

}  // namespace ferrule::ferrobase::iq::media_conn

#endif  // FERRULE_FERROBASE_SRC_IQ_MEDIA_CONN_MEDIA_CONN_ERROR_H

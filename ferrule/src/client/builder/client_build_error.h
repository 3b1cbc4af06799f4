// client_build_error.h - why the client builder could not build a client:
// a required part is missing or a setting is out of range. The application
// puts the text into its own error when opening an account fails.
#ifndef FERRULE_SRC_CLIENT_BUILDER_CLIENT_BUILD_ERROR_H
#define FERRULE_SRC_CLIENT_BUILDER_CLIENT_BUILD_ERROR_H

#include <cstdint>
#include <string>

namespace ferrule::client::builder {

class ClientBuildError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t {
    MissingRuntime,
    MissingPersistenceManager,
    MissingTransportFactory,
    MissingHttpClient,
    InvalidSaverInterval,
    DurabilityHookUnsupported,  ///< text(): the backend's explanation
    VoipBackendAlreadyInstalled,
  };

  /// A variant without fields.
  [[nodiscard]] static ClientBuildError of(Kind kind);
  /// The configured store backend cannot run the inbound durability hook;
  /// `explanation` is the backend's reason.
  [[nodiscard]] static ClientBuildError durability_hook_unsupported(std::string explanation);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& text() const { return text_; }

  /// The fixed text ("missing async runtime", ...).
  [[nodiscard]] std::string message() const;
  /// The variant name, `DurabilityHookUnsupported("..")`.
  [[nodiscard]] std::string debug(bool pretty = false) const;

  friend bool operator==(const ClientBuildError&, const ClientBuildError&) = default;

 private:
  explicit ClientBuildError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
};

}  // namespace ferrule::client::builder

#endif  // FERRULE_SRC_CLIENT_BUILDER_CLIENT_BUILD_ERROR_H

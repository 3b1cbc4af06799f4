// client_login.h - what a client said about itself in its handshake
// payload: a linked device logging in, or a new device registering.
#ifndef TESTKIT_LOCALSERVICE_CLIENT_LOGIN_H
#define TESTKIT_LOCALSERVICE_CLIENT_LOGIN_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

struct ClientLogin {
  /// True for the registration form (a device that is not linked yet).
  bool is_registration = false;
  /// The account's phone number (login form).
  std::optional<std::uint64_t> phone_number;
  /// The device number (login form).
  std::uint32_t device = 0;
  std::string push_name;
  /// The client's static Noise key (from the handshake).
  Key32 noise_key{};
  /// The registration form's identity key, when present.
  Bytes identity_key;
  /// The payload as received.
  Bytes payload;

  /// "login 15551234567:3" or "registration".
  [[nodiscard]] std::string summary() const;
};

/// Reads the handshake payload; an error text when it does not decode.
[[nodiscard]] std::expected<ClientLogin, std::string> read_client_login(ByteView payload, const Key32& noise_key);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_CLIENT_LOGIN_H

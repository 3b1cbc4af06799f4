#include "testkit/localservice/client_login.h"

#include "ferrule/ferroschema/proto/login.pb.h"

namespace testkit::localservice {

std::string ClientLogin::summary() const {
  if (is_registration) return "registration";
  return "login " + (phone_number ? std::to_string(*phone_number) : std::string("?")) + ":" + std::to_string(device);
}

std::expected<ClientLogin, std::string> read_client_login(ByteView payload, const Key32& noise_key) {
  ferrule::ferroschema::LoginPayload decoded;
  if (!decoded.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    return std::unexpected(std::string("the handshake payload is not a login payload"));
  }
  ClientLogin login;
  login.is_registration = decoded.has_registration_data();
  if (decoded.has_phone_number()) login.phone_number = decoded.phone_number();
  login.device = decoded.device();
  login.push_name = decoded.push_name();
  login.noise_key = noise_key;
  const auto& identity = decoded.registration_data().identity_key();
  login.identity_key.assign(identity.begin(), identity.end());
  login.payload.assign(payload.begin(), payload.end());
  return login;
}

}  // namespace testkit::localservice

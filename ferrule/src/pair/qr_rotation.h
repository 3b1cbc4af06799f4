// qr_rotation.h - shows the server's QR references one after another while
// a new device is being linked: each code is published as a QrCodeIssued
// event and replaced when it expires (the first after 60 s, the others
// after 20 s each). The rotation stops when pairing succeeds or the client
// is logged in; when the last code expires and no pairing-code request is
// outstanding, it publishes QrCodesExpired and runs the client's own
// disconnect. Logs under "ferrule::pair".
//
//   auto control = QrRotationControl::create(client->runtime()->executor());
//   client->runtime()->spawn(qr_rotation(refs, client, control, sources), "qr rotation");
//   ... on pair success: control->stop();
#ifndef FERRULE_SRC_PAIR_QR_ROTATION_H
#define FERRULE_SRC_PAIR_QR_ROTATION_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::pair {

using ferrule::ferrobase::support::Task;

/// How long the first code is shown.
inline constexpr std::chrono::seconds kFirstQrLifetime{60};
/// How long each later code is shown.
inline constexpr std::chrono::seconds kNextQrLifetime{20};

/// The two signals a rotation listens to: stop (pairing succeeded) and
/// re-publish (show the current code again). Thread-safe.
class QrRotationControl {
 public:
  [[nodiscard]] static std::shared_ptr<QrRotationControl> create(asio::any_io_executor executor);
  ~QrRotationControl();
  QrRotationControl(const QrRotationControl&) = delete;
  QrRotationControl& operator=(const QrRotationControl&) = delete;

  /// Ends the rotation at its next wake-up; later calls do nothing.
  void stop();
  /// Asks the rotation to publish its current code again (with the code's
  /// remaining lifetime). False when the request channel is closed or full.
  bool republish();
  /// Closes the re-publish channel; the rotation then waits on its timer
  /// and the stop signal only.
  void close_republish();

  /// What woke the rotation.
  enum class Signal : std::uint8_t { Stop, Republish, RepublishClosed };
  /// The next signal (used by the rotation): Stop once stopped; after
  /// RepublishClosed has been returned, waits for stop only.
  [[nodiscard]] Task<Signal> next_signal();

 private:
  struct State;
  explicit QrRotationControl(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

/// What the rotation needs besides the client.
struct QrRotationSources {
  /// The QR text for a reference (pair::make_qr_code over the device's keys).
  std::function<std::string(const std::string& reference)> make_code;
  /// Whether a pairing-code request is outstanding (read under the pair-code
  /// flow's lock); none: never.
  std::function<Task<bool>()> pair_code_outstanding;
};

/// The rotation over `refs`, in order. Ends in exactly one of five ways:
/// already logged in, pairing complete, logged in during a code's
/// lifetime, all codes expired with a pairing-code request outstanding,
/// or all codes expired followed by Client::disconnect_gracefully.
[[nodiscard]] Task<void> qr_rotation(std::vector<std::string> refs,
                                     std::shared_ptr<ferrule::client::Client> client,
                                     std::shared_ptr<QrRotationControl> control, QrRotationSources sources);

}  // namespace ferrule::pair

#endif  // FERRULE_SRC_PAIR_QR_ROTATION_H

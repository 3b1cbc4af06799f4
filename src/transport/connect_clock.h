// connect_clock.h - the latest connection failure of an account.
//
// The transport factories record every outcome here and the account's worker
// reads it when it works out the connection state it reports:
//
//   clock->mark(ConnectFailure::Network);   // a failed connect
//   clock->clear();                         // a successful one
//   if (auto last = clock->latest()) ...    // the worker
#ifndef SRC_TRANSPORT_CONNECT_CLOCK_H
#define SRC_TRANSPORT_CONNECT_CLOCK_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

namespace orvo::transport {

/// What failed in a connection attempt.
enum class ConnectFailure : std::uint8_t {
  Network = 0,  ///< name resolution, or the network itself is unreachable
  Service = 1,  ///< the service's host refused, or TLS / the upgrade failed
  Proxy = 2,    ///< the proxy failed or did not answer in time
};

/// One recorded failure.
struct ConnectRecord {
  ConnectFailure failure_class;
  std::chrono::steady_clock::time_point at;
};

/// A mutex around the latest failure; shared by a factory and the worker.
class ConnectClock {
 public:
  /// Replaces the record with (`failure_class`, now).
  void mark(ConnectFailure failure_class);
  /// Empties the record.
  void clear();
  /// A copy of the record, or nothing.
  [[nodiscard]] std::optional<ConnectRecord> latest() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ConnectRecord> record_;
};

/// The class of an I/O error: host unreachable, network unreachable, address
/// not available and network down give Network, any other kind `fallback`.
[[nodiscard]] ConnectFailure class_of(std::error_code kind, ConnectFailure fallback) noexcept;

}  // namespace orvo::transport

#endif  // SRC_TRANSPORT_CONNECT_CLOCK_H

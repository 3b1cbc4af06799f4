// byte_accountant.h - how many bytes the running downloads (history sync)
// hold in memory now, and the most they held at once. Each download has a
// reservation that it updates with its current size; a reservation made
// before the accountant's epoch changed no longer counts.
//
//   auto reservation = accountant->reserve();
//   reservation.update(received);        // as the download grows
#ifndef FERRULE_SRC_CLIENT_REGISTRIES_BYTE_ACCOUNTANT_H
#define FERRULE_SRC_CLIENT_REGISTRIES_BYTE_ACCOUNTANT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace ferrule::client::registries {

class ByteAccountant;

/// One download's share of the accounted bytes.
class ByteReservation {
 public:
  ByteReservation(std::shared_ptr<ByteAccountant> accountant, std::uint64_t epoch) noexcept
      : accountant_(std::move(accountant)), epoch_(epoch) {}

  /// Reports the download's size now: the total grows or shrinks by the
  /// difference to the size last reported (saturating at both ends) and
  /// the peak follows it up, unless the accountant has moved to another
  /// epoch, in which case only the size is noted.
  void update(std::uint64_t size);
  [[nodiscard]] std::uint64_t last_size() const noexcept { return last_size_; }

 private:
  std::shared_ptr<ByteAccountant> accountant_;
  std::uint64_t epoch_;
  std::uint64_t last_size_ = 0;
};

class ByteAccountant : public std::enable_shared_from_this<ByteAccountant> {
 public:
  [[nodiscard]] static std::shared_ptr<ByteAccountant> create() {
    return std::shared_ptr<ByteAccountant>(new ByteAccountant());
  }
  /// A reservation of size 0 in the current epoch.
  [[nodiscard]] ByteReservation reserve();
  /// Starts a new epoch with total and peak 0: older reservations stop counting.
  void new_epoch();

  [[nodiscard]] std::uint64_t total() const;
  [[nodiscard]] std::uint64_t peak() const;

 private:
  friend class ByteReservation;
  ByteAccountant() = default;

  mutable std::mutex mutex_;
  std::uint64_t epoch_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t peak_ = 0;
};

}  // namespace ferrule::client::registries

#endif  // FERRULE_SRC_CLIENT_REGISTRIES_BYTE_ACCOUNTANT_H

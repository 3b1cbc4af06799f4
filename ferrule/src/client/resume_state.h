// resume_state.h - the paced resumption of offline delivery of the current
// connection: armed after login, fed by every offline stanza, reset by
// connect and by the teardown. One shared instance per client.
//
//   auto& resume = client->resume_state();
//   if (resume.active.load() && resume.generation.load() == client->connection_generation()) ...
#ifndef FERRULE_SRC_CLIENT_RESUME_STATE_H
#define FERRULE_SRC_CLIENT_RESUME_STATE_H

#include <atomic>
#include <cstdint>

namespace ferrule::client {

/// Lock-free; any task may read and write it.
struct ResumeState {
  /// The `received` value of a resume completed by its watchdog.
  static constexpr std::uint64_t kCompletedByTimeout = ~std::uint64_t{0};

  /// The connection generation the resume was armed for.
  std::atomic<std::uint64_t> generation{0};
  /// Offline stanzas counted since arming (kCompletedByTimeout: see there).
  std::atomic<std::uint64_t> received{0};
  /// The resume is running.
  std::atomic<bool> active{false};
  /// The next batch may be requested (one request in flight at a time).
  std::atomic<bool> may_request{false};

  /// What connect and the teardown do: inactive, generation 0, no request
  /// allowed; `received` is left as it is.
  void reset() noexcept {
    active.store(false);
    generation.store(0);
    may_request.store(false);
  }
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_RESUME_STATE_H

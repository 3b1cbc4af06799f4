// offline_resume.h - the client's resume of the server's offline delivery:
// once the server has announced how many stanzas it holds, the client asks
// for them in batches and completes the resume when the server says it is
// done, or by time-out when no offline stanza arrives for a while.
//
//   runtime->spawn(offline_resume_start(client, resume, preview_total), "offline resume");
//   ... for each offline stanza: resume->note_stanza();
//   ... at the end of offline delivery: resume->complete();
#ifndef FERRULE_SRC_HANDLERS_IB_OFFLINE_RESUME_H
#define FERRULE_SRC_HANDLERS_IB_OFFLINE_RESUME_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::runtime {
class Event;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::ib {

/// The first offline batch asked for.
inline constexpr std::uint32_t kOfflineBatchSize = 200;
/// How long the resume waits for an offline stanza before it completes by
/// time-out.
inline constexpr std::chrono::seconds kOfflineResumeTimeout{60};

/// The state of one client's offline resume. Thread-safe; shared by the
/// stanza handlers and the resume's tasks.
class OfflineResume {
 public:
  explicit OfflineResume(const asio::any_io_executor& executor);
  ~OfflineResume();
  OfflineResume(const OfflineResume&) = delete;
  OfflineResume& operator=(const OfflineResume&) = delete;

  /// Starts a resume bound to `generation`: count 0, both marks set.
  void arm(std::uint64_t generation);
  /// An offline stanza arrived: counts it and restarts the time-out.
  void note_stanza();
  /// Completes the armed resume (the server's end of offline delivery);
  /// false when none was armed.
  bool complete();

  [[nodiscard]] bool is_armed() const;
  /// Whether a time-out task watches the armed resume.
  [[nodiscard]] bool timeout_armed() const;
  [[nodiscard]] std::uint64_t received() const;
  [[nodiscard]] std::uint64_t generation() const;
  /// Whether the last resume was completed by its time-out.
  [[nodiscard]] bool completed_by_timeout() const;
  /// Fired when the current resume completes (either way).
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::Event> completion() const;

  /// The time-out task: while the resume bound to `generation` stays armed,
  /// waits up to `limit` for each next stanza; when none comes, completes
  /// the resume by time-out (info line under Client/OfflineResume). Ends
  /// quietly when the resume completes or is re-armed for another
  /// generation, or the client's generation changes.
  [[nodiscard]] static ferrule::ferrobase::support::Task<void> run_timeout(
      std::shared_ptr<OfflineResume> self, std::shared_ptr<ferrule::client::Client> client, std::uint64_t generation,
      std::chrono::nanoseconds limit);

 private:
  /// Completes under the lock already held.
  bool complete_locked(bool by_timeout);

  asio::any_io_executor executor_;
  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;
  std::uint64_t received_ = 0;
  bool armed_ = false;
  bool timeout_armed_ = false;
  bool by_timeout_ = false;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> activity_;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> completion_;
};

/// Starts the time-out task of `resume` (kOfflineResumeTimeout) bound to the
/// client's current generation.
void arm_offline_timeout(std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<OfflineResume> resume,
                         std::chrono::nanoseconds limit);

/// Sends <ib><offline_batch count/></ib>; a failure is logged under
/// Client/OfflineResume.
[[nodiscard]] ferrule::ferrobase::support::Task<void> request_offline_batch(
    std::shared_ptr<ferrule::client::Client> client, std::uint32_t count);

/// The task the offline preview starts: arms `resume` for the current
/// generation, arms its time-out and asks for the first batch.
[[nodiscard]] ferrule::ferrobase::support::Task<void> offline_resume_start(
    std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<OfflineResume> resume, std::uint64_t total);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_OFFLINE_RESUME_H

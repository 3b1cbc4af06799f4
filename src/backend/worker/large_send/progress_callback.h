// progress_callback.h - the callbacks through which a streamed upload of a
// large-file send reports its bytes sent to the send's progress reporter.
// The first attempt reports stage 0; every attempt started again after a
// streamed upload broke off reports stage 1.
//
//   std::uint64_t total = file_size;
//   auto on_progress = progress_callback(SendStage::FirstAttempt, reporter, total);
//   upload.run(on_progress);   // calls on_progress(sent) as bytes go out
#ifndef SRC_BACKEND_WORKER_LARGE_SEND_PROGRESS_CALLBACK_H
#define SRC_BACKEND_WORKER_LARGE_SEND_PROGRESS_CALLBACK_H

#include <cstdint>

namespace orvo::backend::worker::large_send {

/// Which attempt of a send is uploading.
enum class SendStage : std::uint8_t {
  FirstAttempt = 0,
  LaterAttempt = 1,  ///< any attempt after a broken-off streamed upload
};

/// The progress reporter of one large-file send: stores what it is told
/// and passes it on to the interface.
class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  /// Records that `sent` of `total` bytes went out in `stage`.
  virtual void report(SendStage stage, std::uint64_t sent, std::uint64_t total) = 0;
};

/// Reports every count it is called with (an equal count again, too) to a
/// reporter, with its stage and the attempt's total as it is at the call.
/// Borrows both the reporter and the total, which the send owns and keeps
/// for the attempt's whole life; the callback must not outlive the attempt.
class ProgressCallback {
 public:
  ProgressCallback(SendStage stage, ProgressReporter& reporter, const std::uint64_t& total) noexcept
      : stage_(stage), reporter_(&reporter), total_(&total) {}

  void operator()(std::uint64_t sent) const { reporter_->report(stage_, sent, *total_); }

  [[nodiscard]] SendStage stage() const noexcept { return stage_; }

 private:
  SendStage stage_;
  ProgressReporter* reporter_;
  const std::uint64_t* total_;
};

/// The callback of an attempt of `stage`.
[[nodiscard]] inline ProgressCallback progress_callback(SendStage stage, ProgressReporter& reporter,
                                                        const std::uint64_t& total) noexcept {
  return ProgressCallback(stage, reporter, total);
}

}  // namespace orvo::backend::worker::large_send

#endif  // SRC_BACKEND_WORKER_LARGE_SEND_PROGRESS_CALLBACK_H

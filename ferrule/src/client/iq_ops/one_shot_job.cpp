#include "ferrule/src/client/iq_ops/one_shot_job.h"

namespace ferrule::client::iq_ops {

std::string BlockingJobFailed::message() const {
  return "blocking task failed to complete (closure panic or runtime shutdown)";
}

std::string BlockingJobFailed::debug_string() const { return "BlockingJobFailed"; }

}  // namespace ferrule::client::iq_ops

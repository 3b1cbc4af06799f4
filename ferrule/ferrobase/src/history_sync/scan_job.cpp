#include "ferrule/ferrobase/src/history_sync/scan_job.h"

#include <utility>

namespace ferrule::ferrobase::history_sync {

void run_scan_job(HistoryScanJob job) noexcept {
  auto summary = scan_blob(std::move(job.blob), std::move(job.own_user), job.sink, job.limits);
  // Nobody waiting is no failure of the job: the result is simply dropped.
  static_cast<void>(job.reply.send(ScanJobResult{std::move(summary), std::move(job.sink).into_entries()}));
}

}  // namespace ferrule::ferrobase::history_sync

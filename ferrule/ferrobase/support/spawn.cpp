#include "ferrule/ferrobase/support/spawn.h"

#include <spdlog/spdlog.h>

namespace ferrule::ferrobase::support {

void on_stray_exception(std::string_view task, std::exception_ptr error) noexcept {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    spdlog::critical("task {} ended with an exception: {}", task, e.what());
  } catch (...) {
    spdlog::critical("task {} ended with an unknown exception", task);
  }
  std::terminate();
}

}  // namespace ferrule::ferrobase::support

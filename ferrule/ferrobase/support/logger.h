// logger.h - the named logger of a module.
//
//   ferrule::ferrobase::support::logger_for("ferrobase::socket")->debug("sent {} frames", n);
//
// Every module logs under its module path. The logger of a path is created
// on first use with the default logger's sinks and level, so it writes
// wherever the application's logging set-up sends the default logger.
#ifndef FERRULE_FERROBASE_SUPPORT_LOGGER_H
#define FERRULE_FERROBASE_SUPPORT_LOGGER_H

#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}  // namespace spdlog

namespace ferrule::ferrobase::support {

/// The logger registered under `target`, created on first use. Thread-safe;
/// it stays registered for the life of the process.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_LOGGER_H

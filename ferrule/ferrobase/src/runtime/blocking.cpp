// blocking.cpp - the texts of a blocking job without a result.
#include "ferrule/ferrobase/src/runtime/blocking.h"

namespace ferrule::ferrobase::runtime {

std::string TaskResultMissing::message() const {
  return "spawned task did not produce a result (panic or runtime shutdown)";
}

std::string TaskResultMissing::debug_string() const { return "TaskResultMissing"; }

}  // namespace ferrule::ferrobase::runtime

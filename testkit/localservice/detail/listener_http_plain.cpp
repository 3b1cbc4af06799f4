// The first request of plain TCP connections, in a unit of its own (see
// listener_streams.h).
#include "testkit/localservice/detail/listener_http_impl.h"

namespace testkit::localservice::detail {

template ferrule::ferrobase::support::Task<void> serve_http<PlainStream>(std::shared_ptr<ServiceCore>, PlainStream);

}  // namespace testkit::localservice::detail

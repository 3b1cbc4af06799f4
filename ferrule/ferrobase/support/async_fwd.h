// async_fwd.h - the one light header through which the project declares
// coroutines. It pulls in only asio::awaitable, never the rest of Asio.
//
//   ferrule::ferrobase::support::Task<std::expected<Frame, Error>> read_frame();
//
// Bodies of coroutines live in .cpp files; those include what they use.
#ifndef FERRULE_FERROBASE_SUPPORT_ASYNC_FWD_H
#define FERRULE_FERROBASE_SUPPORT_ASYNC_FWD_H

#include <boost/asio/awaitable.hpp>

namespace asio = boost::asio;

namespace ferrule::ferrobase::support {

/// A coroutine running on an Asio executor.
template <class T>
using Task = asio::awaitable<T>;

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_ASYNC_FWD_H

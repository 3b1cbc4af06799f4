// async_fwd.h - the one light header through which the project declares
// coroutines. It pulls in only asio::awaitable, never the rest of Asio.
//
//   ferrule::ferrobase::support::Task<std::expected<Frame, Error>> read_frame();
//
// Bodies of coroutines live in .cpp files; those include what they use.
//
// GCC 12 miscompiles a few coroutine patterns; write around them:
//  - A temporary with a destructor inside a co_await expression (a lambda
//    that captures by copy, a braced aggregate, a lambda converted to
//    std::function, the initiation passed to asio::async_initiate) may be
//    destroyed twice. Make it a named local first and pass that.
//  - `if (co_await f() == x)` can crash at run time: put the awaited result
//    in a variable first.
//  - `co_await f(Bytes{a, b})` does not compile: build the argument first.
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

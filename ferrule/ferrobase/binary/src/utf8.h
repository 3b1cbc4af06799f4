// utf8.h - the codec's names for the project's UTF-8 validator.
#ifndef FERRULE_FERROBASE_BINARY_SRC_UTF8_H
#define FERRULE_FERROBASE_BINARY_SRC_UTF8_H

#include "ferrule/ferrobase/support/utf8.h"

namespace ferrule::ferrobase::binary {

using ferrule::ferrobase::support::Utf8Error;
using ferrule::ferrobase::support::utf8_lossy;
using ferrule::ferrobase::support::validate_utf8;

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_UTF8_H

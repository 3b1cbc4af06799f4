// utf8.h - the codec's names for the project's UTF-8 validator.
#ifndef FERRULE_FERROBASE_BINARY_SRC_UTF8_H
#define FERRULE_FERROBASE_BINARY_SRC_UTF8_H

#include "ferrule/ferrobase/support/utf8.h"

namespace ferrobase_binary {

using ferrule_support::Utf8Error;
using ferrule_support::utf8_lossy;
using ferrule_support::validate_utf8;

}  // namespace ferrobase_binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_UTF8_H

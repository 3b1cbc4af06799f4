// mex_response_fuzz.cpp - libFuzzer target for the reader of MEX reply
// documents.
//
// The input is the document itself. Checks that reading never crashes or
// throws, that a refusal carries a text, that a read reply's chosen error
// entry is one of its entries, and that an answer carrying the document as
// <result> bytes fails exactly when the reply has error entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/mex/mex_response.h"

namespace {

using namespace ferrule::ferrobase;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> document(data, size);
  const auto read = iq::mex::read_response(document);
  if (!read && read.error().empty()) fail("a refusal without text");

  const auto answer =
      binary::NodeBuilder("iq")
          .children({binary::NodeBuilder("result").bytes(binary::Bytes(data, data + size)).build()})
          .build();
  const auto parsed = iq::mex::parse_response(iq::mex::MexOperation{.name = "Fuzz", .doc_id = "0"}, answer);
  if (!read) {
    if (parsed) fail("the answer was read although the document is not");
    return 0;
  }
  const auto* chosen = iq::mex::chosen_error(*read);
  const bool has_errors = read->errors && !read->errors->empty();
  if ((chosen != nullptr) != has_errors) fail("chosen entry disagrees with the error list");
  if (parsed.has_value() == has_errors) fail("answer verdict disagrees with the error list");
  if (!parsed && parsed.error().fatal_error() == nullptr) fail("a failed reply without its fatal error");
  return 0;
}

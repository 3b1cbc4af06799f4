// Feeds arbitrary text to the readers of the cached records' JSON forms.
// The first byte picks the reader. A record that reads must write a text
// that reads back to the same record and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ferrule/ferrobase/src/cached_records/record_json.h"

namespace records = ferrule::ferrobase::cached_records;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto record = read(text);
  if (!record) return;
  const auto written = write(*record);
  if (!written) return;  // a text field that is not UTF-8 cannot be written
  auto again = read(*written);
  require(again.has_value());
  require(*again == *record);
  const auto rewritten = write(*again);
  require(rewritten.has_value() && *rewritten == *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: round_trip(text, records::read_jid, records::write_jid); break;
    case 1: round_trip(text, records::read_device_list, records::write_device_list); break;
    case 2: round_trip(text, records::read_group_routing_info, records::write_group_routing_info); break;
    case 3: round_trip(text, records::read_lid_pn_entry, records::write_lid_pn_entry); break;
    default: {
      auto entries = records::read_device_entries(text);
      if (!entries) break;
      const auto written = records::write_device_entries(*entries);
      auto again = records::read_device_entries(written);
      require(again.has_value() && *again == *entries);
      break;
    }
  }
  return 0;
}

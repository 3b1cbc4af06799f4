// usync_response_fuzz.cpp - libFuzzer target for the readers of usync
// answers.
//
// The input is an uncompressed frame payload (without the format byte) that
// the node decoder turns into an answer. Whatever decodes is read by the
// response parser, the device-list reader, the device-list check (asked for
// the users the answer names, plus one it does not), the LID reader and
// the per-user accessors and protocol warnings.
// Checks that none of them crashes, throws or returns more than the caps
// allow, and that a refusal always carries a text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/src/iq/usync/device_list_query.h"
#include "ferrule/ferrobase/src/iq/usync/user_accessors.h"

namespace {

using namespace ferrule::ferrobase;
using iq::usync::UsyncParseError;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

void check_refusal(const UsyncParseError& error) {
  if (error.message().empty()) fail("a refusal without text: " + error.debug_string());
}

void check_response(const iq::usync::UsyncResponse& response) {
  if (response.users.size() > iq::usync::kMaxUsers) fail("more users than the cap");
  if (response.summaries.size() > iq::usync::kMaxProtocolChildren) fail("more summaries than the cap");
  for (const auto& user : response.users) {
    if (user.results.size() > iq::usync::kMaxProtocolChildren) fail("more results than the cap");
    for (const auto& result : user.results) {
      const auto* devices = result.get<iq::usync::UsyncDevicesResult>();
      if (devices != nullptr && devices->device_list &&
          devices->device_list->devices.size() > iq::usync::kMaxDevicesPerUser) {
        fail("more devices than the cap");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = binary::unmarshal_ref(binary::ByteView(data, size));
  if (!answer) return 0;

  const auto response = iq::usync::parse_response(*answer);
  if (!response) {
    check_refusal(response.error());
    return 0;
  }
  check_response(*response);
  for (const auto& user : response->users) {
    const auto username = iq::usync::user_username(user);
    if (username.username && username.username->empty()) fail("an empty username was returned");
    (void)iq::usync::user_lid(user);
    (void)iq::usync::user_business(user);
  }
  for (std::uint8_t kind = 0; kind <= static_cast<std::uint8_t>(iq::usync::UsyncProtocolKind::TextStatus); ++kind) {
    (void)iq::usync::protocol_warning(response->summaries, static_cast<iq::usync::UsyncProtocolKind>(kind));
  }

  std::vector<binary::Jid> requested;
  for (const auto& user : response->users) {
    if (user.jid) requested.push_back(*user.jid);
  }
  requested.push_back(binary::Jid{.user = binary::CompactText("1"), .server = binary::JidServer::Lid});

  if (const auto lists = iq::usync::parse_device_lists(*response); !lists) check_refusal(lists.error());
  if (const auto checked = iq::usync::parse_device_list_response(requested, *answer); !checked) {
    check_refusal(checked.error());
  }
  if (const auto pairs = iq::usync::parse_user_results(*answer); !pairs) check_refusal(pairs.error());
  return 0;
}

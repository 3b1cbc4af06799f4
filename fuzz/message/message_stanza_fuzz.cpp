// message_stanza_fuzz.cpp - libFuzzer target for the intake of received
// <message> stanzas.
//
// The input is a received frame (format byte first). Whatever decodes is
// read as a message stanza: its header (MessageInfo::from_stanza, with
// fixed own identities), the collection of its <enc> nodes and their
// sorting into the decryption lists. Checks that nothing crashes or throws
// and that the sorting keeps its promises: every collected node ends in
// exactly one place (a list, a failure or a custom handler), positions
// rise within each list and stay below the number of nodes, the retry
// count is at most 5, and every ciphertext lies inside the stanza.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/message/receive/classify/classify_message_stanza.h"

namespace {

using namespace ferrule::ferrobase::binary;
namespace classify = ferrule::message::receive::classify;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

/// Whether `bytes` lies inside one of the byte contents of `node`'s tree.
bool inside_tree(const Node& node, const SharedBytes& bytes) {
  if (node.content) {
    if (const auto* own = std::get_if<Bytes>(&*node.content)) {
      if (bytes.data() == own->data() && bytes.size() == own->size()) return true;
    }
    if (const auto* children = std::get_if<std::vector<Node>>(&*node.content)) {
      for (const auto& child : *children) {
        if (inside_tree(child, bytes)) return true;
      }
    }
  }
  return false;
}

void check_list(const std::vector<classify::EncNodeEntry>& list, std::size_t collected, const Node& stanza,
                const char* name) {
  std::optional<std::uint64_t> previous;
  for (const auto& entry : list) {
    if (entry.position >= collected) fail(std::string(name) + ": position past the collected nodes");
    if (previous && entry.position <= *previous) fail(std::string(name) + ": positions out of order");
    previous = entry.position;
    if (!entry.ciphertext.empty() && !inside_tree(stanza, entry.ciphertext)) {
      fail(std::string(name) + ": ciphertext outside the stanza");
    }
  }
}

struct Quiet {
  Quiet() {
    for (const auto* name : {"ferrule::message::receive", "ferrule::message::special"}) {
      ferrule::ferrobase::support::logger_for(name)->set_level(spdlog::level::off);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Quiet quiet;
  static const Jid own_pn = Jid::parse("15550001111:4@u.zaravuzu.net").value();
  static const std::optional<Jid> own_lid = Jid::parse("900100:4@lid").value();
  static const auto table = [] {
    auto handlers = std::make_shared<ferrule::message::receive::tasks::CustomEncHandlerTable>();
    handlers->set("custom", {});
    return handlers;
  }();

  const SharedBytes frame = SharedBytes::copy_of(ByteView(data, size));
  auto payload = unpack_frame(frame);
  if (!payload) return 0;
  auto decoded = unmarshal_ref(*payload);
  if (!decoded) return 0;
  auto owned = decoded->to_owned();
  const auto stanza = std::make_shared<const Node>(std::move(owned));

  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  const auto info = ferrule::message::MessageInfo::from_stanza(*stanza, own_pn, own_lid, now);
  if (info) {
    if (info->id.empty()) fail("an empty id was accepted");
    if (info->server_id != 0 && (info->server_id < ferrule::message::kMinServerId ||
                                 info->server_id > ferrule::message::kMaxServerId)) {
      fail("server_id outside its range");
    }
  } else if (info.error().message().empty()) {
    fail("an error without text");
  }

  const auto collected = classify::collect_enc_nodes(*stanza, own_pn);
  const auto sorted = classify::sort_enc_nodes(stanza, collected, table.get());
  const std::size_t placed = sorted.session_entries.size() + sorted.group_entries.size() + sorted.bot_entries.size() +
                             sorted.failures.size() + sorted.custom.size();
  if (placed != collected.size()) fail("a collected node was lost or counted twice");
  if (sorted.sender_retry_count > 5) fail("retry count above 5");
  check_list(sorted.session_entries, collected.size(), *stanza, "session");
  check_list(sorted.group_entries, collected.size(), *stanza, "group");
  check_list(sorted.bot_entries, collected.size(), *stanza, "bot");
  for (const auto& entry : sorted.session_entries) {
    if (entry.enc_type != classify::EncType::Pkmsg && entry.enc_type != classify::EncType::Msg) fail("session type");
  }
  if (const auto* children = stanza->children()) {
    for (const auto& child : *children) {
      if (child.tag.view() == "unavailable") static_cast<void>(classify::unavailable_type_of(*stanza, child));
    }
  }
  return 0;
}

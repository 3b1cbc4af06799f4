#include "testkit/localservice/stanza_script.h"

#include <utility>

namespace testkit::localservice {

Script& Script::reply(Responder build) {
  steps_.emplace_back(step::Reply{std::move(build)});
  return *this;
}

Script& Script::send(Node node) {
  return reply([node = std::move(node)](const ReplyContext&) { return std::vector<Node>{node}; });
}

Script& Script::send_frame(Bytes plaintext) {
  steps_.emplace_back(step::SendFrame{std::move(plaintext)});
  return *this;
}

Script& Script::send_raw(Bytes bytes) {
  steps_.emplace_back(step::SendRaw{std::move(bytes)});
  return *this;
}

Script& Script::tamper_next_frame() {
  steps_.emplace_back(step::TamperNextFrame{});
  return *this;
}

Script& Script::announce_frame(std::size_t length) {
  steps_.emplace_back(step::AnnounceFrame{length});
  return *this;
}

Script& Script::wait(std::chrono::steady_clock::duration duration) {
  steps_.emplace_back(step::Wait{duration});
  return *this;
}

Script& Script::send_truncated(Node node) {
  steps_.emplace_back(step::SendTruncated{std::move(node)});
  return *this;
}

Script& Script::close() {
  steps_.emplace_back(step::Close{});
  return *this;
}

Script& Script::drop() {
  steps_.emplace_back(step::Drop{});
  return *this;
}

Script& Script::reset() {
  steps_.emplace_back(step::Reset{});
  return *this;
}

}  // namespace testkit::localservice

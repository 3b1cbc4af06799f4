// enc_node.cpp - the <enc> and <to> elements of outgoing ciphertexts.
#include "ferrule/ferrobase/binary/src/enc_node.h"

#include <utility>
#include <vector>

namespace ferrule::ferrobase::binary {

std::string_view enc_kind_text(EncKind kind) noexcept {
  switch (kind) {
    case EncKind::Msg:
      return "msg";
    case EncKind::PreKeyMsg:
      return "pkmsg";
    case EncKind::SenderKeyMsg:
      return "skmsg";
  }
  return "msg";
}

Node build_enc_element(EncKind kind, Bytes ciphertext, std::optional<std::string_view> media_type,
                       bool hide_decrypt_failure) {
  Node enc(CompactText("enc"));
  enc.attrs.push_back(CompactText("v"), AttrValue(CompactText("2")));
  enc.attrs.push_back(CompactText("type"), AttrValue(CompactText(enc_kind_text(kind))));
  if (media_type) enc.attrs.push_back(CompactText("mediatype"), AttrValue(CompactText(*media_type)));
  if (hide_decrypt_failure) enc.attrs.push_back(CompactText("decrypt-fail"), AttrValue(CompactText("hide")));
  enc.content = NodeContent(std::move(ciphertext));
  return enc;
}

Node build_enc_node(DeviceCiphertext target, std::optional<std::string_view> media_type, bool hide_decrypt_failure) {
  Node to(CompactText("to"));
  to.attrs.push_back(CompactText("jid"), AttrValue(std::move(target.device)));
  std::vector<Node> children;
  children.push_back(build_enc_element(target.kind, std::move(target.ciphertext), media_type, hide_decrypt_failure));
  to.content = NodeContent(std::move(children));
  return to;
}

}  // namespace ferrule::ferrobase::binary

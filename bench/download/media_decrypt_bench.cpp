// Decrypting a 4 MiB media file as a download does (8 KiB reads through
// the streaming decryptor, with and without the two digests), the
// whole-blob decryption, and next to them the raw primitives the work is
// made of (AES-256-CBC over the ciphertext and HMAC-SHA256 over IV and
// ciphertext, in one call each), so the overhead can be read off one run.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/src/download/media_decrypt.h"
#include "ferrule/ferrobase/src/download/media_keys.h"
#include "ferrule/ferrobase/src/download/media_stream_decryptor.h"

namespace {

using ferrule::ferrobase::download::expand_media_key;
using ferrule::ferrobase::download::MediaStreamDecryptor;
using ferrule::ferrobase::download::MemoryMediaSink;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFileSize = 4U << 20;
constexpr std::uint8_t kImage = 0;

struct Sample {
  Bytes media_key = Bytes(32, 0x42);
  Bytes plaintext;
  Bytes blob;
  Bytes file_sha256;
  Bytes file_enc_sha256;
};

const Sample& sample() {
  static const Sample made = [] {
    Sample s;
    s.plaintext.resize(kFileSize);
    for (std::size_t i = 0; i < kFileSize; ++i) s.plaintext[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    const auto keys = expand_media_key(s.media_key, kImage).value();
    const auto& provider = ferrule::ferrobase::libsignal::crypto::crypto_provider();
    if (!provider.aes256_cbc_encrypt(keys.cipher_key(), keys.iv(), s.plaintext, s.blob)) std::abort();
    const auto tag = provider.hmac_sha256_concat(keys.mac_key(), keys.iv(), s.blob);
    s.blob.insert(s.blob.end(), tag.begin(), tag.begin() + 10);
    const auto sha = ferrule::ferrobase::download::media_sha256(s.plaintext);
    const auto enc = ferrule::ferrobase::download::media_sha256(s.blob);
    s.file_sha256.assign(sha.begin(), sha.end());
    s.file_enc_sha256.assign(enc.begin(), enc.end());
    return s;
  }();
  return made;
}

void stream_decrypt(benchmark::State& state, bool with_digests) {
  const auto& s = sample();
  MemoryMediaSink sink;
  {
    Bytes lent;
    lent.reserve(kFileSize);
    sink = MemoryMediaSink(std::move(lent));
  }
  for (auto _ : state) {
    auto decryptor = MediaStreamDecryptor::create(
        s.media_key, kImage, with_digests ? std::optional<Bytes>(s.file_enc_sha256) : std::nullopt,
        with_digests ? std::optional<Bytes>(s.file_sha256) : std::nullopt);
    if (!decryptor || !sink.reset()) std::abort();
    std::size_t offset = 0;
    while (offset < s.blob.size()) {
      const auto space = decryptor->free_space();
      const std::size_t count = std::min(space.size(), s.blob.size() - offset);
      std::memcpy(space.data(), s.blob.data() + offset, count);  // what a socket read does
      offset += count;
      if (!decryptor->commit(count, sink)) std::abort();
    }
    if (!decryptor->finish(sink)) std::abort();
    benchmark::DoNotOptimize(sink.bytes().data());
  }
  if (sink.bytes() != s.plaintext) std::abort();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.blob.size()));
}

void BM_StreamingDecrypt4MiB(benchmark::State& state) {
  stream_decrypt(state, false);
}
void BM_StreamingDecryptWithDigests4MiB(benchmark::State& state) {
  stream_decrypt(state, true);
}

void BM_DecryptInPlace4MiB(benchmark::State& state) {
  const auto& s = sample();
  Bytes blob;
  blob.reserve(s.blob.size());
  for (auto _ : state) {
    blob.assign(s.blob.begin(), s.blob.end());
    if (!ferrule::ferrobase::download::decrypt_media_in_place(blob, s.media_key, kImage)) std::abort();
    benchmark::DoNotOptimize(blob.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.blob.size()));
}

// The floor: one AES-256-CBC decryption of the whole ciphertext and one
// HMAC-SHA256 over IV and ciphertext, no padding or length checks.
void BM_RawAesCbcAndHmac4MiB(benchmark::State& state) {
  const auto& s = sample();
  const auto keys = expand_media_key(s.media_key, kImage).value();
  const auto iv = keys.iv();
  const auto cipher_key = keys.cipher_key();
  const std::size_t ciphertext_size = s.blob.size() - 10;
  Bytes out(ciphertext_size);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ferrule::ferrobase::libsignal::crypto::Mac mac(ferrule::ferrobase::libsignal::crypto::HashAlgorithm::Sha256,
                                                 keys.mac_key());
  std::array<std::uint8_t, 32> tag{};
  for (auto _ : state) {
    mac.update(iv);
    mac.update(std::span<const std::uint8_t>(s.blob.data(), ciphertext_size));
    mac.finalize_into(tag.data());
    int written = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, cipher_key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_DecryptUpdate(context, out.data(), &written, s.blob.data(), static_cast<int>(ciphertext_size));
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(tag.data());
  }
  EVP_CIPHER_CTX_free(context);
  if (!std::equal(s.plaintext.begin(), s.plaintext.end(), out.begin())) std::abort();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.blob.size()));
}

BENCHMARK(BM_RawAesCbcAndHmac4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingDecrypt4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingDecryptWithDigests4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptInPlace4MiB)->Unit(benchmark::kMillisecond);

}  // namespace

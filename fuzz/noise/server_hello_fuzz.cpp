// server_hello_fuzz.cpp - libFuzzer target for the handshake's parsing of
// server input.
//
// The input is offered as the server's handshake frame to a full and to a
// resumed handshake, and as a decrypted certificate chain to the chain check.
// All of it must fail (or succeed) with an error value, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/noise/src/handshake.h"
#include "ferrule/ferrobase/support/manual_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ferrule::ferrobase::noise;
  const ByteView input(data, size);
  static const auto client_static = generate_keypair();
  static const ferrule::ferrobase::support::ManualClock clock;

  auto full = XxHandshake::create(client_static, Bytes{1, 2, 3}, kPrologue, TrustAnchor::service());
  if (full.read_server_hello(input, clock)) std::abort();  // no input can carry a chain of the service's root

  auto resumed = IkHandshake::create(client_static, Key32{9}, Bytes{4}, kPrologue);
  if (!resumed.client_hello()) std::abort();
  auto outcome = std::move(resumed).read_server_hello(input);
  if (outcome) {
    if (auto* fallback = std::get_if<IkFallback>(&*outcome)) {
      auto next = XxFallbackHandshake::create(std::move(fallback->seed), kPrologue, TrustAnchor::service());
      (void)next.read_server_hello(clock);
    }
  }

  (void)verify_server_cert_chain(input, Key32{}, TrustAnchor::service());
  return 0;
}

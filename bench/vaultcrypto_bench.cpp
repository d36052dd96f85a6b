// The vault key's costs: one unwrap of private.key (Argon2id with 64 MiB and
// 2 passes, AES-GCM, key parsing), and reading a 4 KiB encrypted note with
// the key already in the unlocked-key cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "internal/vaultcrypto/key_cache.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/pgp.h"
#include "internal/vaultcrypto/wrap.h"

namespace {

namespace fs = std::filesystem;
namespace vc = zz::vaultcrypto;

constexpr const char* kPass = "benchmark passphrase";

// One RSA-4096 vault key for the whole run (generation takes seconds).
struct BenchVault {
  fs::path dir;
  BenchVault() {
    char tmpl[] = "/tmp/zz-vaultcrypto-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    auto made = vc::GeneratePGPKeys(dir, vc::kKeyUserName, vc::kKeyUserComment, vc::kKeyUserEmail, kPass);
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().Message().c_str());
      std::abort();
    }
  }
  ~BenchVault() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& benchVault() {
  static const BenchVault vault;
  return vault.dir;
}

std::string note4KiB() {
  std::string s = "# Weekly plan\n\n";
  while (s.size() < 4096) s += "- a line of the note with some words in it\n";
  s.resize(4096);
  return s;
}

void BM_UnwrapPrivateKey(benchmark::State& state) {
  fs::path key = vc::privateKeyPath(benchVault());
  for (auto _ : state) {
    auto ring = vc::unwrapPrivateKey(key, kPass);
    if (!ring) state.SkipWithError(ring.error().Message().c_str());
    benchmark::DoNotOptimize(ring);
  }
}
BENCHMARK(BM_UnwrapPrivateKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// The derivation alone, to tell it from the key parsing in an unwrap.
void BM_Argon2idWrapParameters(benchmark::State& state) {
  std::string salt(16, 's');
  for (auto _ : state) {
    auto key = vc::argon2id(kPass, salt, vc::kWrapKdf, 32);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Argon2idWrapParameters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptNote4KiBCachedKey(benchmark::State& state) {
  const fs::path& vault = benchVault();
  auto msg = vc::EncryptMessage(vc::publicKeyPath(vault), note4KiB());
  vc::UnlockedKeyCache cache;
  (void)cache.entities(vc::privateKeyPath(vault), kPass);  // warm: the unwrap is not measured
  for (auto _ : state) {
    auto plain = cache.decryptMessage(vc::privateKeyPath(vault), *msg, kPass);
    if (!plain) state.SkipWithError(plain.error().Message().c_str());
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_DecryptNote4KiBCachedKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptNote4KiB(benchmark::State& state) {
  fs::path pub = vc::publicKeyPath(benchVault());
  std::string note = note4KiB();
  for (auto _ : state) {
    auto msg = vc::EncryptMessage(pub, note);
    if (!msg) state.SkipWithError(msg.error().Message().c_str());
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_EncryptNote4KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

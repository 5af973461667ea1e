// Handshake and record sealing cost, each against OpenSSL doing the bare work in the same run.
// Prints: handshakes per second and the ratio to OpenSSL's own sign + verify + ECDH (goal
// <= 1.2; the host also makes its ephemeral key and reads two keys, OpenSSL's ECDH also checks
// the peer's point with a further multiplication), and
// sealing throughput as a fraction of raw EVP AES-256-GCM on the same buffers (goal >= 0.9).

#include "crypto/aes_gcm.h"
#include "crypto/p256_private_key.h"
#include "crypto/random_source.h"
#include "proto/handshake.h"
#include "proto/handshake_client.h"
#include "proto/record_cipher.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace nolt;

const std::size_t record_sizes[] = {1024, 64 * 1024, 1024 * 1024};

P256PrivateKey make_key(std::uint8_t last) {
    std::uint8_t scalar[32] = {};
    scalar[0] = 0x11;
    scalar[31] = last;
    auto key = P256PrivateKey::from_scalar(scalar);
    if (!key)
        std::abort();
    return std::move(*key);
}

// Hands out the same bytes for every handshake, so the host hello, and with it the transcript,
// repeat, and one CLIENT_AUTH made up front stays valid for every iteration.
class ReplayRandom final : public crypto::RandomSource {
  public:
    void restart() { stream_ = crypto::DeterministicRandom(5); }
    void fill(std::span<std::uint8_t> out) override { stream_.fill(out); }

  private:
    crypto::DeterministicRandom stream_{5};
};

struct PreparedHeadset {
    crypto::Sha256Digest commitment;
    crypto::Bytes client_hello;
    crypto::Bytes client_auth;
};

PreparedHeadset prepare_headset(const P256PrivateKey& host_key, const P256PrivateKey& client_key,
                                ReplayRandom& host_random) {
    crypto::DeterministicRandom client_random(9);
    proto::ClientHandshake headset("bench-headset", "Bench", client_key, client_random);
    host_random.restart();
    proto::Handshake host = proto::new_handshake("bench-host", "Bench Host", host_key, host_random);
    auto hello = host.handle_commit(headset.commitment());
    if (!hello || !headset.handle_host_hello(*hello))
        std::abort();
    auto host_auth = host.handle_client_hello(headset.client_hello());
    if (!host_auth)
        std::abort();
    auto client_auth = headset.handle_host_auth(*host_auth);
    if (!client_auth)
        std::abort();
    return {headset.commitment(), headset.client_hello(), *client_auth};
}

void BM_HostHandshake(benchmark::State& state) {
    const P256PrivateKey host_key = make_key(1);
    const P256PrivateKey client_key = make_key(2);
    ReplayRandom random;
    const PreparedHeadset headset = prepare_headset(host_key, client_key, random);
    for (auto _ : state) {
        random.restart();
        proto::Handshake host = proto::new_handshake("bench-host", "Bench Host", host_key, random);
        auto hello = host.handle_commit(headset.commitment);
        auto auth = host.handle_client_hello(headset.client_hello);
        auto peer = host.handle_client_auth(headset.client_auth);
        if (!hello || !auth || !peer)
            state.SkipWithError("handshake failed");
        benchmark::DoNotOptimize(host.take_established());
    }
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// OpenSSL alone: one P-256 signature, one verification and one ECDH derivation.
void BM_OpenSslSignVerifyEcdh(benchmark::State& state) {
    std::unique_ptr<EVP_PKEY, PkeyFree> signer(EVP_EC_gen("prime256v1"));
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(EVP_EC_gen("prime256v1"));
    const std::uint8_t message[42] = {1, 2, 3};
    std::uint8_t signature[80];
    std::uint8_t secret[32];
    for (auto _ : state) {
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> sign(EVP_MD_CTX_new());
        std::size_t signature_size = sizeof signature;
        EVP_DigestSignInit(sign.get(), nullptr, EVP_sha256(), nullptr, signer.get());
        EVP_DigestSign(sign.get(), signature, &signature_size, message, sizeof message);
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> verify(EVP_MD_CTX_new());
        EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, signer.get());
        if (EVP_DigestVerify(verify.get(), signature, signature_size, message, sizeof message) !=
            1) {
            state.SkipWithError("verify failed");
        }
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> derive(EVP_PKEY_CTX_new(signer.get(), nullptr));
        std::size_t secret_size = sizeof secret;
        EVP_PKEY_derive_init(derive.get());
        EVP_PKEY_derive_set_peer(derive.get(), peer.get());
        EVP_PKEY_derive(derive.get(), secret, &secret_size);
        benchmark::DoNotOptimize(secret);
    }
}

void BM_SealRecord(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    proto::RecordCipher cipher(crypto::AesGcmKey{7});
    const crypto::Bytes payload(size, 0x5a);
    crypto::Bytes record;
    const crypto::ByteView parts[] = {payload};
    for (auto _ : state) {
        cipher.seal_record_into(record, proto::video_record_type, parts);
        benchmark::DoNotOptimize(record.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The bare minimum of the same work: one reused EVP context, a new IV, encrypt, tag.
void BM_RawAesGcm(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::uint8_t key[32] = {7};
    std::uint8_t iv[12] = {};
    const crypto::Bytes plaintext(size + 1, 0x5a);
    crypto::Bytes out(4 + size + 1 + 16);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nullptr);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        iv[11] = static_cast<std::uint8_t>(++counter);
        int written = 0;
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(ctx.get(), out.data() + 4, &written, plaintext.data(),
                          static_cast<int>(plaintext.size()));
        int final_written = 0;
        EVP_EncryptFinal_ex(ctx.get(), out.data() + 4 + written, &final_written);
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16,
                            out.data() + 4 + plaintext.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The handshake and OpenSSL's bare work take turns, a short run each, five rounds: other load
// on a shared machine comes and goes within seconds, and a ratio of two runs made far apart
// measured the load as much as the code. The fastest round of each counts.
void register_handshake_rounds() {
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("BM_HostHandshake", BM_HostHandshake)
            ->MinTime(0.2)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_OpenSslSignVerifyEcdh", BM_OpenSslSignVerifyEcdh)
            ->MinTime(0.2)
            ->Unit(benchmark::kMicrosecond);
    }
}

// Sealing and raw encryption alternate per size, each repeated, so that a busy machine
// disturbs both sides of a ratio alike; the fastest repetition counts.
void register_sealing_pairs() {
    for (std::size_t size : record_sizes) {
        const auto arg = static_cast<std::int64_t>(size);
        benchmark::RegisterBenchmark("BM_SealRecord", BM_SealRecord)
            ->Arg(arg)
            ->Repetitions(5)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_RawAesGcm", BM_RawAesGcm)
            ->Arg(arg)
            ->Repetitions(5)
            ->Unit(benchmark::kMicrosecond);
    }
}

// Keeps each benchmark's best CPU time per iteration (microseconds, over its repetitions) for
// the ratios printed at the end; CPU time, because a loaded machine skews wall-clock time.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            const double time = run.GetAdjustedCPUTime();
            auto [it, inserted] = times.try_emplace(name, time);
            if (!inserted)
                it->second = std::min(it->second, time);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_handshake_rounds();
    register_sealing_pairs();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& t = reporter.times;
    if (t.count("BM_HostHandshake") && t.count("BM_OpenSslSignVerifyEcdh")) {
        fmt::print("\nhost handshakes per second: {:.0f}\n", 1e6 / t["BM_HostHandshake"]);
        fmt::print("handshake cost / OpenSSL sign+verify+ECDH: {:.2f} (goal <= 1.2)\n",
                   t["BM_HostHandshake"] / t["BM_OpenSslSignVerifyEcdh"]);
    }
    for (std::size_t size : record_sizes) {
        const std::string seal = fmt::format("BM_SealRecord/{}", size);
        const std::string raw = fmt::format("BM_RawAesGcm/{}", size);
        if (!t.count(seal) || !t.count(raw))
            continue;
        fmt::print(
            "record sealing throughput / raw AES-256-GCM at {} bytes: {:.3f} (goal >= 0.9)\n", size,
            t[raw] / t[seal]);
    }
    return 0;
}

// What a program spends on a signed version answer: the certificate of the
// online key (a minisign signature over its key file) and the statement's
// Ed25519 signature, read and checked the way the version check does.
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "common/statement.h"

namespace {

// A fresh Ed25519 key in minisign's unencrypted secret key file form.
std::string MakeSecretKeyFile(unsigned char idByte)
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    unsigned char raw[158] = {'E', 'd', 0, 0, 'B', '2'};
    std::size_t size = 32;
    for (int i = 0; i < 8; ++i)
        raw[54 + i] = static_cast<unsigned char>(idByte + i);
    EVP_PKEY_get_raw_private_key(key, raw + 62, &size);
    EVP_PKEY_get_raw_public_key(key, raw + 94, &size);
    EVP_PKEY_free(key);
    std::string text(212, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), raw, sizeof raw);
    return "untrusted comment: bench key\n" + text + "\n";
}

void BM_VerifyStatementAndCertificate(benchmark::State& state)
{
    const std::string onlineText = MakeSecretKeyFile(9);
    MinisignSecretKey maker;
    MinisignSecretKey online;
    std::string reason;
    if (!ParseSecretKey(MakeSecretKeyFile(1), maker, reason) || !ParseSecretKey(onlineText, online, reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const std::int64_t now = 1799064000;
    const StatementKeyBinding binding{KeyIdText(online.keyId), DayOf(now) + 90};
    std::string certificate;
    StatementSigner signer;
    if (!SignMinisign(maker, FormatPublicKey(online.Public()), FormatStatementKeyComment(binding), certificate) ||
        !signer.Load(onlineText, certificate, reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const std::vector<MinisignPublicKey> trusted{maker.Public()};
    const std::string request = "/products/12/patches/next.mpac?md5=" + std::string(32, 'a') + "&nonce=" +
                                std::string(32, '1');
    const std::string reply("\x84\xab" "return_code\x01\xa3md5\xa0\xa7version\xa0\xa3url\xa0", 33);
    const std::string answer = SignReplyDocument(reply, signer, request, now);
    for (auto _ : state) {
        VerifiedStatement verified;
        if (!VerifyStatementReply(answer.data(), answer.size(), trusted, request, now, verified, reason)) {
            state.SkipWithError(reason.c_str());
            return;
        }
        benchmark::DoNotOptimize(verified);
    }
}
BENCHMARK(BM_VerifyStatementAndCertificate)->Unit(benchmark::kMicrosecond);

// The service's side: one signature per answer.
void BM_SignAnswer(benchmark::State& state)
{
    const std::string onlineText = MakeSecretKeyFile(9);
    MinisignSecretKey maker;
    MinisignSecretKey online;
    std::string reason;
    std::string certificate;
    StatementSigner signer;
    ParseSecretKey(MakeSecretKeyFile(1), maker, reason);
    ParseSecretKey(onlineText, online, reason);
    SignMinisign(maker, FormatPublicKey(online.Public()),
                 FormatStatementKeyComment({KeyIdText(online.keyId), DayOf(1799064000) + 90}), certificate);
    if (!signer.Load(onlineText, certificate, reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const std::string reply("\x84\xab" "return_code\x01\xa3md5\xa0\xa7version\xa0\xa3url\xa0", 33);
    for (auto _ : state)
        benchmark::DoNotOptimize(SignReplyDocument(reply, signer, "/products/12/patches/next.mpac?md5=x&nonce=y", 1));
}
BENCHMARK(BM_SignAnswer)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();

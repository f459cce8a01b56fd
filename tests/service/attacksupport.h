#pragma once
// What the attack tests of the reference service share: the paths they aim
// at, chunked and multipart bodies, one request over a fresh connection, and
// a look at the log and the files the service leaves.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "tests/service/rawclient.h"
#include "tests/service/servicetestclient.h"

namespace attack_test {

inline const char* const kSignInPath = "/products/12/sign_in.mpac";
inline const char* const kVersionPath = "/products/12/patches/next.mpac?md5=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr std::size_t kMaxBody = 4096;

inline std::string Chunked(const std::string& body, std::size_t chunk, bool finished = true)
{
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string piece = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return finished ? out + "0\r\n\r\n" : out;
}

inline std::string ChunkedRequest(const std::string& method, const std::string& target, const std::string& chunks)
{
    return method + " " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-msgpack\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunks;
}

inline std::string MultipartSignIn(const std::string& document)
{
    return "--XyZ\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + document + "\r\n--XyZ--\r\n";
}

// One request over a fresh connection, plain or TLS.
inline RawResponse Exchange(const ReferenceService& service, bool tls, const std::string& request,
                            const std::string& source = "127.0.0.1")
{
    RawClient client;
    if (!client.Connect(tls ? service.HttpsPort() : service.HttpPort(), source))
        return RawResponse();
    if (tls && !client.StartTls())
        return RawResponse();
    if (!client.Send(request))
        return RawResponse();
    return client.ReadResponse();
}

inline mode_t ModeOf(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

inline std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace attack_test

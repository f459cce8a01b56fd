#pragma once
// Requests of the service's clients, made the way they make them, for the
// service tests: documents packed with RequestDocument and read with
// ReplyDocument, plain HTTP through httplib and HTTPS through libcurl.

#include <cstdint>
#include <string>

#include <httplib.h>

#include "common/servicedocument.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/servicefixture/signindocument.h"

struct SignInReply {
    bool parsed = false;
    long status = 0;
    std::int32_t returnCode = -1;
    std::string sessionKey;
    std::string userName;
    bool hasAllFields = false;
    std::string cookies; // libcurl's cookie list after the post
};

// Posts the document as the multipart form field "data" over HTTPS with
// libcurl, verifying the server against the fixture's CA.
SignInReply PostSignIn(const ReferenceService& service, const std::string& formData);
SignInReply SignIn(const ReferenceService& service, const std::string& email, const std::string& password);

// Sends the DELETE the launcher sends after each sign-in; the HTTP status
// (0 on a transfer failure) and the reply's return code.
long DeleteSignIn(const ReferenceService& service, std::int32_t& returnCode);

// One request over HTTPS with libcurl (the fixture's CA verifies the
// server): GET, POST of body with the launcher's content type, or DELETE.
struct HttpsReply {
    long status = 0; // 0: the transfer failed
    std::string body;
};
HttpsReply HttpsRequest(const ReferenceService& service, const std::string& method, const std::string& pathAndQuery,
                        const std::string& body = std::string());

// A reply body read as a document; false when it is not one.
bool ParseReply(const std::string& body, ReplyDocument& document);
// "return_code" of a reply body, or INT32_MIN when there is none.
std::int32_t ReturnCode(const std::string& body);

std::string UploadDocument(const std::string& sessionKey, const std::string& body, const std::string& md5);
std::string Md5Of(const std::string& bytes);
// Percent-encodes a query value the way the clients do.
std::string QueryValue(const std::string& value);

// GET over plain HTTP with the launcher's HTTP/1.0 client headers.
httplib::Result HttpGet(const ReferenceService& service, const std::string& pathAndQuery);
// POST of a raw body with the content type the launcher's client sends.
httplib::Result HttpPostDocument(const ReferenceService& service, const std::string& path, const std::string& body);

// Sends the request text over a fresh loopback socket and reads until the
// server closes it (or 10 seconds pass: closedByServer false).
std::string RawHttpExchange(const ReferenceService& service, const std::string& request, bool* closedByServer = nullptr);

std::string SaveListPath(const std::string& sessionKey, const std::string& userId);
std::string SaveDownloadPath(const std::string& sessionKey, const std::string& userId);
extern const char* const kUploadPath;

#pragma once
// A throw-away certificate authority and a server certificate it signed for
// "localhost" and 127.0.0.1, written as PEM files, so HTTPS clients can
// verify the reference service against a CA bundle of their own.

#include <string>

struct TestCertificatePaths {
    std::string caCertificate; // the bundle clients trust ("cacert.pem")
    std::string serverCertificate;
    std::string serverKey;
};

// Writes ca.pem, server.pem and server.key into the folder.
bool MakeTestCertificates(const std::string& folder, TestCertificatePaths& paths, std::string& error);

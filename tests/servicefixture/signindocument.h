#pragma once
// The sign-in request's "data" field as the launcher packs it, for the
// service's tests and benchmarks (both link the core library, whose
// documents this uses; the fixture library itself does not).

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

#include "common/servicedocument.h"

inline std::string SignInDocument(const std::string& appKey, const std::string& email, const std::string& password)
{
    RequestDocument document;
    document.AddText("access_token", wxString::FromUTF8(appKey));
    document.AddText("machine_name", wxS("TESTHOST"));
    document.AddText("name", wxString::FromUTF8(email));
    document.AddText("password", wxString::FromUTF8(password));
    const std::vector<std::uint8_t> packed = document.Pack();
    return std::string(packed.begin(), packed.end());
}

#pragma once
// The keys the installation trusts, from its "Doc/update-keys.pub": they
// sign patches (common/patchsignature.h) and certify the key the service
// signs its answers with (common/statement.h). Both programs read them.

#include <string>
#include <vector>

#include <wx/string.h>

#include "common/minisign.h"

struct TrustedKeys {
    enum class State {
        Absent,     // no key file in a tests' build: patches are not signed, the MD5 alone applies
        Unreadable, // a key file that is missing (players' builds), cannot be read or holds no key:
                    // everything signed is refused
        Loaded,
    };
    State state = State::Absent;
    std::vector<MinisignPublicKey> keys;
    std::string reason; // Unreadable: why
};
TrustedKeys LoadTrustedKeys(const wxString& path);

#include "common/trustedkeys.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "platform/testoverrides.h"

namespace {
constexpr wxFileOffset kMaxKeyFileBytes = 64 * 1024;
} // namespace

TrustedKeys LoadTrustedKeys(const wxString& path)
{
    TrustedKeys trusted;
    if (!wxFileName::Exists(path)) {
        // Only the tests' builds know an installation without keys; for the
        // programs players get a missing key file is a refusal, so that
        // removing it never turns the signature checks off.
        if (platform::HonoursTestOverrides()) {
            trusted.state = TrustedKeys::State::Absent;
            return trusted;
        }
        trusted.state = TrustedKeys::State::Unreadable;
        trusted.reason = "no key file " + path.utf8_string() + ": everything signed is refused";
        return trusted;
    }
    trusted.state = TrustedKeys::State::Unreadable;
    std::string text;
    {
        wxLogNull quiet; // the reason goes into the result, not into a box
        wxFile file;
        // Key files are a few lines; anything large is no key file.
        const bool opened = wxFileName::FileExists(path) && file.Open(path);
        const wxFileOffset length = opened ? file.Length() : -1;
        if (length >= 0 && length <= kMaxKeyFileBytes) {
            text.resize(static_cast<std::size_t>(length));
            if (file.Read(&text[0], text.size()) != static_cast<ssize_t>(text.size()))
                text.clear();
        }
        if (length < 0 || length > kMaxKeyFileBytes || text.size() != static_cast<std::size_t>(length)) {
            trusted.reason = "cannot read " + path.utf8_string();
            return trusted;
        }
    }
    if (!ParsePublicKeys(text, trusted.keys, trusted.reason))
        return trusted;
    trusted.state = TrustedKeys::State::Loaded;
    return trusted;
}

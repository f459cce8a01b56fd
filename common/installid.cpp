/*
 * Keeps the installation's id in the machine-wide store and derives its rollout cohort, making an
 * id only when asked through EnsureInstallId.
 */
#include "common/installid.h"

#include "common/hex.h"
#include "common/rolloutcohort.h"
#include "common/valuestore.h"
#include "platform/system.h"

namespace {

const wchar_t* const kInstallIdValueName = L"InstallId";

} // namespace

bool ReadInstallId(std::string& id)
{
    wxString stored;
    if (!GetMachineValue(kInstallIdValueName, stored) || !IsInstallId(stored.ToStdString()))
        return false;
    id = stored.ToStdString();
    return true;
}

bool EnsureInstallId(std::string& id)
{
    if (ReadInstallId(id))
        return true;
    unsigned char bytes[16];
    if (!platform::GetRandomBytes(bytes, sizeof bytes))
        return false;
    // 16 bytes give 32 lower-case digits; id is set only once the value has been stored, so a
    // failed write hands out none.
    const std::string made = HexFromBytes(bytes, sizeof bytes);
    if (!SetMachineValue(kInstallIdValueName, wxString::FromUTF8(made)))
        return false;
    id = made;
    return true;
}

int InstalledCohort()
{
    std::string id;
    return ReadInstallId(id) ? CohortOfInstallId(id) : -1;
}

#pragma once
// Where the updater keeps a patch (the keys it trusts: common/trustedkeys.h).
//
// Each expected patch gets a folder of its own below the updater's download
// folder, named by the patch's announced MD5, which only the updater's
// account can write (platform::MakePrivateFolder); the file in it has a name
// the updater fixes, never one taken from the address. The folder stays
// while its download is incomplete and goes once the patch has run or been
// refused (DownloadedPatch).

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "common/patchsignature.h"
#include "common/trustedkeys.h"
#include "platform/heldfile.h"
#include "platform/process.h"

// The name of every downloaded patch file in its folder.
extern const wchar_t* const kPatchFileName; // "patch.exe"
// The updater's download folder below the installation folder.
extern const wchar_t* const kDownloadFolderName; // "updates"

// The folder name for an announced digest: the digest itself when it is 32
// lower-case hexadecimal digits, else the MD5 of its text (a hostile reply
// never names a path).
wxString PatchFolderName(const wxString& expectedMd5);

// Makes root and root/PatchFolderName(expectedMd5) private folders and
// holds the latter, reached through the former, in folder: from here on
// every step of the download goes through it, not through the path. False
// with the reason.
bool PreparePatchFolder(const wxString& root, const wxString& expectedMd5,
                        std::shared_ptr<platform::PrivateFolder>& folder, wxString& error);

// Removes a patch folder with everything in it, and lets go of it.
void RemovePatchFolder(platform::PrivateFolder& folder);
// After an accepted answer: removes the folder (a kept part among them) of
// every patch the answer no longer offers, that is every folder in root but
// PatchFolderName(offeredMd5) and the kept update reports
// (updater/updatereport.h); an empty offeredMd5 offers none. Each folder
// is reached through the held root, as a download reaches it.
void RemovePulledPatchFolders(const wxString& root, const wxString& offeredMd5);

// A verified patch, held from its first byte until the patch program has
// started (Release). Its folder goes with it, whatever happened.
class DownloadedPatch {
public:
    DownloadedPatch(std::unique_ptr<platform::HeldFile> file, std::shared_ptr<platform::PrivateFolder> folder);
    ~DownloadedPatch();
    DownloadedPatch(const DownloadedPatch&) = delete;
    DownloadedPatch& operator=(const DownloadedPatch&) = delete;

    wxString Path() const;
    bool IsHeld() const { return m_file && m_file->IsSealed(); }
    // Starts the patch program from the held file (platform::Process), made
    // runnable first; false with the reason.
    bool Start(platform::Process& process, std::string& error);
    // Once the patch program has started from the file.
    void Release();

private:
    std::unique_ptr<platform::HeldFile> m_file;
    std::shared_ptr<platform::PrivateFolder> m_folder;
};

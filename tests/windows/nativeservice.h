#pragma once
// The reference service the Windows road runs natively on loopback with its
// demo account, as the suites under Wine find it through the environment:
//   VELTRA_WINDOWS_TEST_SERVICE  the service folder (Windows path): ports,
//                                ca.pem, app.key, other-ca.pem
//   VELTRA_DEMO_PASSWORD         the password of demo@example.com

#include <wx/ffile.h>
#include <wx/string.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "client/sessionexchange.h"
#include "common/valuestore.h"

// A text file of the service folder, without its line end.
inline wxString ReadServiceText(const wxString& path)
{
    wxString text;
    wxFFile file(path, "rb");
    if (file.IsOpened())
        file.ReadAll(&text);
    return text.Trim();
}

// The service folder and the demo password; false when no service is given.
inline bool NativeServiceGiven(wxString& folder, wxString& password)
{
    return wxGetEnv(wxS("VELTRA_WINDOWS_TEST_SERVICE"), &folder) && wxGetEnv(wxS("VELTRA_DEMO_PASSWORD"), &password);
}

// Points the programs' client at the service (its ports, the name its
// certificate is issued to, the CA the save calls trust, as a main window
// sets it from its installation) and installs its application key; false
// when the key cannot be written.
inline bool PointAtNativeService(const wxString& folder)
{
    for (const wxString& line : wxStringTokenize(ReadServiceText(folder + wxS("\\ports")), wxS("\r\n"))) {
        if (line.StartsWith(wxS("http=")))
            wxSetEnv(wxS("VELTRA_SERVICE_HTTP_PORT"), line.AfterFirst('='));
        if (line.StartsWith(wxS("https=")))
            wxSetEnv(wxS("VELTRA_SERVICE_HTTPS_PORT"), line.AfterFirst('='));
    }
    wxSetEnv(wxS("VELTRA_SERVICE_HOST"), wxS("localhost"));
    SetSessionCaBundle(folder + wxS("\\ca.pem"));
    return SetMachineValue(wxS("AppKey"), ReadServiceText(folder + wxS("\\app.key")));
}

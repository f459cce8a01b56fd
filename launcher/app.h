#pragma once
// The launcher's application object and the steps of its start-up that do
// not need it (so that tests can run them).

#include <memory>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

#include "ui/instancelock.h"
#include "ui/libraries.h"

class MainFrame;

// Reads the one-shot "SkipUpdate" flag and removes it from the store; true
// only when its text is exactly "SkipUpdate".
bool ConsumeSkipUpdate();

// The start-up up to the main window, in its order: the instance lock, the
// libraries, the one-shot flag. False when another launcher of this user
// runs; the flag then stays in the store for the next real start.
bool PassStartupGate(std::unique_ptr<wxSingleInstanceChecker>& checker, const wxString& lockName,
                     const wxString& lockFolder, bool& skipUpdate);

// The installation folder: VELTRA_INSTALL_DIR when set, else the folder of
// the launcher program.
wxString ResolveInstallDirectory(const wxString& programPath);

// The launcher path handed to the updater, absolute so that the updater can
// start it from its own working folder.
wxString ResolveProgramPath(const wxString& firstArgument);

class MyApp : public wxApp {
public:
    MyApp();

    bool OnInit() override;
    int OnExit() override;
    int FilterEvent(wxEvent& event) override;

protected:
    wxAppTraits* CreateTraits() override { return CreateApplicationTraits(); }

private:
    wxLocale m_locale;
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
    MainFrame* m_frame = nullptr;
    // VELTRA_EXIT_AT_FIRST_IDLE: print the start-up time at the main
    // window's first idle event and end (start-up measurement).
    bool m_exitAtFirstIdle = false;
};

wxDECLARE_APP(MyApp);

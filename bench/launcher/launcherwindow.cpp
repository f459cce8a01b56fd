// The launcher's window alone: its layout (the pictures, the buttons with
// their Japanese labels, the web view at its size) without anything else the
// launcher does at start (locale, instance lock, value store, notice page).
// Between the floor and the launcher it tells what the window itself costs
// and what the launcher adds to it. Prints the same line as the launcher
// under VELTRA_EXIT_AT_FIRST_IDLE and ends.
#include <cstdio>

#include <wx/app.h>

#include "launcher/layout/framelauncherh.h"
#include "platform/process.h"

namespace {

class WindowOnly : public frameLauncherH {
public:
    WindowOnly() : frameLauncherH(nullptr) {}

private:
    void OnIdle(wxIdleEvent& event) override
    {
        if (m_reported)
            return;
        m_reported = true;
        std::printf("first-idle-ms %ld\n", platform::MillisecondsSinceProcessStart());
        std::fflush(stdout);
        Close(true);
        event.RequestMore();
    }

    bool m_reported = false;
};

class WindowApp : public wxApp {
public:
    bool OnInit() override
    {
        (new WindowOnly)->Show();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(WindowApp);

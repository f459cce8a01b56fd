#pragma once
// Starting the game and watching it from the main window: the watcher of the
// game process and the names and numbers handed to the game. The window's
// own handlers for this live in gamelaunch.cpp.

#include <cstdint>

#include <wx/process.h>
#include <wx/string.h>

class MainFrame;

constexpr int kIpcWatchTimerId = 6010;
constexpr int kCloseTimerId = 6011;

// Tells the main window when the game ends (on the GUI thread).
class MyProcess : public wxProcess {
public:
    MyProcess(MainFrame* parent, const wxString& command);
    void OnTerminate(int pid, int status) override;

    const wxString& GetCommand() const { return m_command; }

private:
    MainFrame* m_parent; // not owned
    wxString m_command;
};

// 16 random bytes, each in lower-case hexadecimal without leading zero.
wxString MakeServiceName();
// The third value of the game's command line.
std::uint32_t MakeStartNumber();
// "<path> /startgame <number>", as the log shows it.
wxString GameCommandLine(const wxString& gamePath, std::uint32_t startNumber);

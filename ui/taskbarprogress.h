#pragma once
// A window's progress on the program's taskbar button: the toolkit's
// wxAppProgressIndicator (Windows 7 and later; nothing on GTK). Tests
// install a maker of their own that records what the window shows there.

#include <functional>
#include <memory>

class wxWindow;

class TaskbarProgress {
public:
    virtual ~TaskbarProgress() = default;
    virtual void SetRange(int range) = 0;
    virtual void SetValue(int value) = 0;
    // A task of unknown length.
    virtual void Pulse() = 0;
    // No progress shown.
    virtual void Reset() = 0;
};

using MakeTaskbarProgress = std::function<std::unique_ptr<TaskbarProgress>(wxWindow* window)>;

// The taskbar progress of window's program, shown until it is destroyed.
std::unique_ptr<TaskbarProgress> ShowTaskbarProgress(wxWindow* window);
// For tests: what ShowTaskbarProgress makes from now on; empty restores the
// toolkit's.
void SetTaskbarProgressMaker(MakeTaskbarProgress make);

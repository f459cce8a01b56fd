/*
 * Gives a window its progress object: from the installed maker when there is one, else a wrapper
 * that forwards to wxAppProgressIndicator.
 */
#include "ui/taskbarprogress.h"

#include <wx/appprogress.h>

namespace {

class ToolkitTaskbarProgress : public TaskbarProgress {
public:
    explicit ToolkitTaskbarProgress(wxWindow* window) : m_indicator(window) {}
    void SetRange(int range) override { m_indicator.SetRange(range); }
    void SetValue(int value) override { m_indicator.SetValue(value); }
    void Pulse() override { m_indicator.Pulse(); }
    void Reset() override { m_indicator.Reset(); }

private:
    wxAppProgressIndicator m_indicator;
};

// One maker for the whole process, built empty at first use.
MakeTaskbarProgress& Maker()
{
    static MakeTaskbarProgress make;
    return make;
}

} // namespace

std::unique_ptr<TaskbarProgress> ShowTaskbarProgress(wxWindow* window)
{
    if (Maker())
        return Maker()(window);
    return std::make_unique<ToolkitTaskbarProgress>(window);
}

void SetTaskbarProgressMaker(MakeTaskbarProgress make)
{
    // An empty function tests false in ShowTaskbarProgress; objects already made stay as they are.
    Maker() = std::move(make);
}

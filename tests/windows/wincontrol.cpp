// The player's hand on the programs' windows in the player's-view road
// (tests/windows/player-view.sh), as the system's own window functions see
// them: a window found by its title, a control by its text. Buttons are
// pressed with the message a click sends, so no screen position is guessed;
// the other controls tell where they are, for a real mouse click.
//
//   wincontrol click TITLE LABEL   presses the button LABEL ("はい|Yes": either)
//   wincontrol rect TITLE TEXT     prints the screen rectangle "x y w h" of the
//                                  control whose text is TEXT
//   wincontrol texts TITLE         prints the text of every control, one a line
//
// TITLE is the window's whole title, or with a leading "~" a part of it.
// Labels match without their "&" marks and a trailing "(&Y)" access key.
// Output is UTF-8. Exit status 0 when the window and the control were
// found, 1 when not, 2 on wrong use.

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::wstring TextOf(HWND window)
{
    wchar_t buffer[1024] = {};
    DWORD_PTR copied = 0;
    // WM_GETTEXT crosses the process boundary, also for edit fields.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                             &copied))
        return std::wstring();
    return std::wstring(buffer, copied);
}

// "はい(&Y)", "キャンセル (&C)" (the toolkit's catalogue) and "&Yes" all become
// the label a player reads.
std::wstring Plain(std::wstring text)
{
    const std::size_t key = text.rfind(L"(&");
    if (key != std::wstring::npos && text.size() == key + 4 && text.back() == L')') {
        text.erase(key);
        while (!text.empty() && text.back() == L' ')
            text.pop_back();
    }
    std::wstring plain;
    for (wchar_t c : text)
        if (c != L'&')
            plain.push_back(c);
    return plain;
}

std::vector<std::wstring> Alternatives(const std::wstring& labels)
{
    std::vector<std::wstring> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = labels.find(L'|', start);
        out.push_back(labels.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (bar == std::wstring::npos)
            return out;
        start = bar + 1;
    }
}

struct TitleSearch {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<TitleSearch*>(context);
    if (!IsWindowVisible(window))
        return TRUE;
    const std::wstring text = TextOf(window);
    const bool part = !search->title.empty() && search->title[0] == L'~';
    if (part ? text.find(search->title.substr(1)) != std::wstring::npos : text == search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindTopWindow(const std::wstring& title)
{
    TitleSearch search{title};
    EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM context)
{
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
}

std::vector<HWND> Children(HWND top)
{
    std::vector<HWND> children;
    EnumChildWindows(top, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

HWND FindControl(HWND top, const std::wstring& labels, bool buttonsOnly)
{
    const std::vector<std::wstring> wanted = Alternatives(labels);
    for (HWND child : Children(top)) {
        if (!IsWindowVisible(child))
            continue;
        wchar_t className[64] = {};
        GetClassNameW(child, className, 64);
        if (buttonsOnly && lstrcmpiW(className, L"Button") != 0)
            continue;
        const std::wstring text = Plain(TextOf(child));
        for (const std::wstring& label : wanted)
            if (text == label)
                return child;
    }
    return nullptr;
}

void WriteUtf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 2;
    const std::wstring command = argv[1];
    HWND top = FindTopWindow(argv[2]);
    if (!top)
        return 1;
    if (command == L"click" && argc == 4) {
        HWND button = FindControl(top, argv[3], true);
        if (!button || !IsWindowEnabled(button))
            return 1;
        // Posted: the click may open a modal window, which this must not wait for.
        PostMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == L"rect" && argc == 4) {
        HWND control = FindControl(top, argv[3], false);
        RECT rect = {};
        if (!control || !GetWindowRect(control, &rect))
            return 1;
        WriteUtf8(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" "
                  + std::to_wstring(rect.right - rect.left) + L" " + std::to_wstring(rect.bottom - rect.top) + L"\n");
        return 0;
    }
    if (command == L"texts" && argc == 3) {
        for (HWND child : Children(top))
            if (IsWindowVisible(child))
                WriteUtf8(TextOf(child) + L"\n");
        return 0;
    }
    return 2;
}

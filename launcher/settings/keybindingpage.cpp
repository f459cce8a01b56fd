/*
 * Shows one keyboard and one pad binding per game input, and rebinds the focused field to whatever
 * the player presses. A repeating timer drives it: OnInputTimer first retries SetUpInput until
 * that reports it is done, then polls the devices and passes the focused row to CaptureKey or
 * CapturePadInput. A captured code goes into the row's BindingField, and the focus moves one row
 * down, so the column can be filled in one pass. The dialog exchanges the codes through
 * ShowBindings and CollectBindings; nothing is written to the file here.
 */
#include "launcher/settings/keybindingpage.h"

#include <memory>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>


#include "ui/accessiblenames.h"
#include "launcher/input/osgamepaddevice.h"
#include "launcher/input/oskeyboarddevice.h"
#include "launcher/input/osinputsystem.h"
#include "launcher/nativewindow.h"

using namespace Ostra::InputSystem;
namespace dinput = platform::dinput;

namespace {

// Row n is element n of the key and pad arrays, so the order of the labels is tied to the order of
// Key-n and Pad-n in the file.
const wchar_t* const kRowLabels[KeyBindingPage::kRowCount] = {
    L" ↑", L"→", L"↓", L"←", L"D(クロスメニュー)", L"A(決定／攻撃)", L"B(キャンセル／ダッシュ)",
    L"C(方向切り替え)", L"L1(弾幕発射)", L"L2(弾幕変更)", L"R1(ｉダッシュ)", L"R2(ナナメ移動)",
    L"SELECT(ミニマップ強調表示)", L"START(オプションメニュー)"};

const wxString kNoInputSystemNotice = wxS("入力デバイスを初期化できませんでした。割り当ては変更できません。");

// The stick directions pad 0 offers as bind inputs after its buttons.
constexpr int kAxisBindCount = 6;

// The codes continue after the pad's buttons, and PadInputName names them by position, so this
// order must match its list of axis names. With a capacity of 128, +X is 129 and shows as "Pad
// +XAxis".
void AddAxisBinds(OsDI8GamePadDevice& pad)
{
    const int base = pad.GetButtonCapacity();
    pad.AddKeyBind(std::make_shared<OsYAxisMinusBind>(base, 0.0f));
    pad.AddKeyBind(std::make_shared<OsXAxisPlusBind>(base + 1, 0.0f));
    pad.AddKeyBind(std::make_shared<OsYAxisPlusBind>(base + 2, 0.0f));
    pad.AddKeyBind(std::make_shared<OsXAxisMinusBind>(base + 3, 0.0f));
    pad.AddKeyBind(std::make_shared<OsZAxisMinusBind>(base + 4, 0.0f));
    pad.AddKeyBind(std::make_shared<OsZAxisPlusBind>(base + 5, 0.0f));
}

} // namespace

KeyBindingPage::KeyBindingPage(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL), m_inputTimer(this)
{
    // The fields must exist before the timer runs, as each tick compares the focus with them.
    CreateControls();
    Bind(wxEVT_TIMER, &KeyBindingPage::OnInputTimer, this, m_inputTimer.GetId());
    m_inputTimer.Start(kInputTimerMilliseconds, wxTIMER_CONTINUOUS);
}

KeyBindingPage::~KeyBindingPage()
{
    m_inputTimer.Stop();
}

void KeyBindingPage::CreateControls()
{
    auto* grid = new wxFlexGridSizer(3, FromDIP(wxSize(12, 4)));
    // Fills the corner above the row labels; without it the two headings would slide one column to
    // the left.
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(this, wxID_ANY, wxS("キーボード")), 0, wxALIGN_CENTER_HORIZONTAL);
    grid->Add(new wxStaticText(this, wxID_ANY, wxS("パッド")), 0, wxALIGN_CENTER_HORIZONTAL);
    const wxSize fieldSize(FromDIP(140), -1);
    for (int row = 0; row < kRowCount; ++row) {
        grid->Add(new wxStaticText(this, wxID_ANY, kRowLabels[row]), 0, wxALIGN_CENTER_VERTICAL);
        auto* key = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, fieldSize, wxTE_READONLY);
        auto* pad = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, fieldSize, wxTE_READONLY);
        grid->Add(key, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(pad, 0, wxALIGN_CENTER_VERTICAL);
        // A screen reader names a field by its row and column.
        SetAccessibleName(key, wxString(kRowLabels[row]) + wxS(" キーボード"));
        SetAccessibleName(pad, wxString(kRowLabels[row]) + wxS(" パッド"));
        // The binding field only points at the control; the page, as its parent window, destroys
        // it.
        m_keyFields[row].SetTextCtrl(key);
        m_padFields[row].SetTextCtrl(pad);
    }
    // Room for the longest notice from the start: the dialog is sized to its
    // contents before the page knows whether its devices open.
    m_inputNotice = new wxStaticText(this, wxID_ANY, kNoInputSystemNotice);
    m_inputNotice->SetMinSize(m_inputNotice->GetBestSize());
    m_inputNotice->SetLabel(wxEmptyString);

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(grid, 0, wxALL, FromDIP(8));
    page->Add(m_inputNotice, 0, wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(8));
    SetSizer(page);
}

void KeyBindingPage::ShowBindings(const std::array<std::int32_t, kRowCount>& keys,
                                  const std::array<std::int32_t, kRowCount>& pads)
{
    for (int row = 0; row < kRowCount; ++row) {
        m_keyFields[row].SetKey(keys[row]);
        m_padFields[row].SetPadInput(0, pads[row]);
    }
}

void KeyBindingPage::CollectBindings(std::array<std::int32_t, kRowCount>& keys,
                                     std::array<std::int32_t, kRowCount>& pads) const
{
    for (int row = 0; row < kRowCount; ++row) {
        keys[row] = m_keyFields[row].GetCode();
        pads[row] = m_padFields[row].GetCode();
    }
}

// True means the timer need not try again, whether or not the devices opened; false means the
// window is not ready and the next tick retries.
bool KeyBindingPage::SetUpInput()
{
    wxWindow* top = wxGetTopLevelParent(this);
    const dinput::WindowHandle window = top ? NativeWindowOf(top) : 0;
    if (window == 0) {
        // Before it is shown a GTK window has no native window yet; shown
        // without one (not on an X display), there is nothing to follow.
        if (top && top->IsShown())
            ShowInputProblems(false, false, false);
        return top && top->IsShown();
    }
    // Reached at most once per page, since each path from here on returns true.
    OsInputSystem* system = OsInputSystem::Initialize(dinput::ProgramModule(), window);
    // A pad that cannot be opened fails the whole initialisation, yet
    // DirectInput itself is there: the keyboard can still be bound.
    bool padReady = system != nullptr;
    if (!system)
        system = OsInputSystem::GetInitializedInstance();
    m_inputSystem = system;
    // The keyboard is opened on its own, so it stays usable when the pad fails, and the other way
    // round.
    const bool keyboardReady = system && system->CreateDevice(kDeviceKeyboard, 0);
    if (padReady)
        SetUpGamePad(padReady);
    ShowInputProblems(system != nullptr, keyboardReady, padReady);
    return true;
}

// Needs m_inputSystem set. Clears padReady when the device cannot be created; a pad of another
// class than OsDI8GamePadDevice stays ready but gets no stick directions.
void KeyBindingPage::SetUpGamePad(bool& padReady)
{
    if (!m_inputSystem->CreateDevice(kDeviceGamePad, 0)) {
        padReady = false;
        return;
    }
    auto* pad = dynamic_cast<OsDI8GamePadDevice*>(m_inputSystem->FindGamePad(0).get());
    // A placeholder (no pad attached) is ready too: it never reports input.
    // The same pad handed out again (same window) keeps its binds.
    if (pad && pad->GetBindInputCount() == 0) {
        pad->ReserveBindInputs(kAxisBindCount);
        AddAxisBinds(*pad);
    }
}

// The notice names the widest problem: a missing input system comes before both devices, and both
// before either one.
void KeyBindingPage::ShowInputProblems(bool systemReady, bool keyboardReady, bool padReady)
{
    wxString notice;
    if (!systemReady)
        notice = kNoInputSystemNotice;
    else if (!keyboardReady && !padReady)
        notice = wxS("キーボードとパッドを開けませんでした。割り当ては変更できません。");
    else if (!keyboardReady)
        notice = wxS("キーボードを開けませんでした。キーボードの割り当ては変更できません。");
    else if (!padReady)
        notice = wxS("パッドを開けませんでした。パッドの割り当ては変更できません。");
    for (int row = 0; row < kRowCount; ++row) {
        // A disabled field cannot take the focus, so the timer never captures into a column whose
        // device is missing.
        m_keyFields[row].GetTextCtrl()->Enable(keyboardReady);
        m_padFields[row].GetTextCtrl()->Enable(padReady);
    }
    m_inputNotice->SetLabel(notice);
    Layout();
}

void KeyBindingPage::OnInputTimer(wxTimerEvent&)
{
    if (!m_inputSetUp)
        m_inputSetUp = SetUpInput();
    if (!m_inputSystem)
        return;
    // Every device polls once per tick, so "pressed" means since the last tick.
    m_inputSystem->UpdateAll();
    // Read once per tick: when a capture moves the focus to the next row, that row is served from
    // the next tick on, so one press cannot fill two rows. Null means that no window of this
    // program has the focus.
    const wxWindow* focus = wxWindow::FindFocus();
    if (!focus)
        return;
    for (int row = 0; row < kRowCount; ++row) {
        if (focus == m_keyFields[row].GetTextCtrl()) {
            CaptureKey(row);
            return;
        }
        if (focus == m_padFields[row].GetTextCtrl()) {
            CapturePadInput(row);
            return;
        }
    }
}

// Of several keys pressed within one tick the lowest code wins. The last row keeps the focus, so a
// further press there replaces its binding.
void KeyBindingPage::CaptureKey(int row)
{
    auto keyboard = std::dynamic_pointer_cast<OsKeyboardDevice>(m_inputSystem->FindKeyboard());
    if (!keyboard)
        return;
    for (int key = 0; key < keyboard->GetKeyCount(); ++key) {
        if (!keyboard->IsPressed(key))
            continue;
        m_keyFields[row].SetKey(key);
        if (row < kRowCount - 1)
            m_keyFields[row + 1].GetTextCtrl()->SetFocus();
        return;
    }
}

void KeyBindingPage::CapturePadInput(int row)
{
    auto pad = std::dynamic_pointer_cast<OsGamePadDevice>(m_inputSystem->FindGamePad(0));
    if (!pad)
        return;
    // The lowest new button first; a stick direction pressed in the same
    // tick then takes its place.
    for (int button = 0; button < pad->GetKeyCount(); ++button) {
        if (!pad->IsPressed(button))
            continue;
        m_padFields[row].SetPadInput(0, button);
        if (row < kRowCount - 1)
            m_padFields[row + 1].GetTextCtrl()->SetFocus();
        // Leaves only the loop, not the method, so that the stick directions below are still
        // looked at.
        break;
    }
    auto* directInputPad = dynamic_cast<OsDI8GamePadDevice*>(pad.get());
    if (!directInputPad)
        return;
    for (int input = 0; input < directInputPad->GetBindInputCount(); ++input) {
        // Same numbering as in AddAxisBinds. If button 3 and stick left arrive in one tick, the
        // row first gets 3 and then 128 + 3 = 131 (with 128 buttons); the focus still moves down
        // only one row, as both steps name row + 1.
        const int code = directInputPad->GetButtonCapacity() + input;
        if (!directInputPad->IsPressed(code))
            continue;
        m_padFields[row].SetPadInput(0, code);
        if (row < kRowCount - 1)
            m_padFields[row + 1].GetTextCtrl()->SetFocus();
        return;
    }
}

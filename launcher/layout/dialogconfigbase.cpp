/*
 * Builds every window of the settings dialog and connects its events to overridable handlers; no
 * setting is loaded or stored here. The constructor makes the notebook, has three build functions
 * fill one page each, adds the button row, sizes and centres the dialog, and binds the events
 * last. The build functions share state through the member pointers: each needs m_notebook as its
 * page's parent and sets the controls that the binding code then dereferences. Keyboard order is
 * set apart from layout, because the two-column grids fill row by row while Tab is to run down
 * each column.
 */
#include "launcher/layout/dialogconfigbase.h"

#include <algorithm>
#include <initializer_list>

#include <wx/statbox.h>

#include "ui/accessiblenames.h"

namespace {

// Tab goes through siblings in this order: a page's two columns one after
// the other, each from top to bottom, as the page reads.
void SetTabOrder(std::initializer_list<wxWindow*> order)
{
    // Stays null for the first window, which keeps its place and anchors the rest. With {A, B, C},
    // B is moved after A, then C after B. The windows must share one parent, since tab order
    // exists only among siblings.
    wxWindow* previous = nullptr;
    for (wxWindow* window : order) {
        if (previous)
            window->MoveAfterInTabOrder(previous);
        previous = window;
    }
}

} // namespace

dialogConfigBase::dialogConfigBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    // Default sizes set no minimum or maximum; the size comes from the Fit call below.
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);

    m_notebook = new wxNotebook(this, wxID_ANY);
    // The pages are children of m_notebook, so it has to exist before these calls, and AddPage
    // needs the panels they create.
    BuildStartupPage();
    BuildGamePage();
    BuildVolumePage();
    // The order of the AddPage calls fixes the page indices 0, 1 and 2; a page that a derived
    // class appends later gets index 3. The true makes this page the one shown first.
    m_notebook->AddPage(m_pageStartup, wxS("起動設定"), true);
    m_notebook->AddPage(m_pageGame, wxS("ゲーム設定"), false);
    m_notebook->AddPage(m_pageVolume, wxS("音量設定"), false);
    dialogSizer->Add(m_notebook, 1, wxEXPAND | wxALL, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    // With wxID_ANY the buttons get none of the built-in handling wxDialog has for its OK and
    // Cancel ids. A click does only what OnSave or OnQuit does, and the defaults here just skip
    // the event.
    m_buttonSave = new wxButton(this, wxID_ANY, wxS("保存"));
    buttonRow->Add(m_buttonSave, 0, wxALL, 5);
    m_buttonQuit = new wxButton(this, wxID_ANY, wxS("終了"));
    buttonRow->Add(m_buttonQuit, 0, wxALL, 5);
    dialogSizer->Add(buttonRow, 0, wxALIGN_RIGHT, 5);

    SetSizer(dialogSizer);
    Layout();
    // Shrinks or grows the dialog to its contents, overriding the size passed in, so it comes
    // before centring. Whatever a derived constructor adds runs after this and is not counted in
    // the size.
    dialogSizer->Fit(this);
    Centre(wxBOTH);
    // Esc closes the dialog as "終了" and the close box do. (An escape id
    // would not do: the close box clicks the escape button, whose Close()
    // the toolkit then ignores as a close within a close.)
    AnnounceAsDialog(this);
    SetAccessibleName(m_notebook, wxS("設定の種類"));
    // The hook sees a key before the focused control does. Skipping the other keys lets them
    // travel on; without that, typing in the text fields and moving with Tab would stop working.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            Close();
        else
            event.Skip();
    });

    // Pointers to virtual members dispatch virtually, so a derived class only overrides a handler
    // and must not bind it again, or it would run twice per event.
    Bind(wxEVT_CLOSE_WINDOW, &dialogConfigBase::OnClose, this);
    Bind(wxEVT_IDLE, &dialogConfigBase::OnIdle, this);
    // Sent when the user picks the button, not when code calls SetValue. Code that sets the mode
    // has to update any dependent controls itself.
    m_radioWindow->Bind(wxEVT_RADIOBUTTON, &dialogConfigBase::OnRadioWindow, this);
    m_radioFullscreen->Bind(wxEVT_RADIOBUTTON, &dialogConfigBase::OnRadioFullscreen, this);
    m_buttonSelectFolder->Bind(wxEVT_BUTTON, &dialogConfigBase::OnSelectSnapshotFolder, this);
    m_buttonOpenFolder->Bind(wxEVT_BUTTON, &dialogConfigBase::OnOpenSnapshotFolder, this);
    // One movement of the slider can send more than one of these types, for instance a thumb
    // release followed by a change, so UpdateSlider has to tolerate repeated calls for the same
    // position.
    for (const wxEventTypeTag<wxScrollEvent>& type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                                   wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                                   wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
        m_sliderGameSpeed->Bind(type, &dialogConfigBase::UpdateSlider, this);
    // Focus events do not propagate to parent windows, hence the binding on the field itself. An
    // override should still skip the event, because the native control needs it too.
    m_textGameSpeed->Bind(wxEVT_KILL_FOCUS, &dialogConfigBase::KillFocusGameSpeed, this);
    // SetValue on the field also raises this event, while ChangeValue does not. A handler that
    // rewrites the text with SetValue would call itself again.
    m_textGameSpeed->Bind(wxEVT_TEXT, &dialogConfigBase::OnTextGameSpeed, this);
    m_buttonSave->Bind(wxEVT_BUTTON, &dialogConfigBase::OnSave, this);
    m_buttonQuit->Bind(wxEVT_BUTTON, &dialogConfigBase::OnQuit, this);
}

// Nothing to delete: wxWidgets destroys child windows with their parent, and a window deletes its
// sizer.
dialogConfigBase::~dialogConfigBase() = default;

void dialogConfigBase::BuildStartupPage()
{
    m_pageStartup = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // Two columns and as many rows as needed, filled left to right. The six items added below make
    // three rows: the first, third and fifth form the left column, the others the right one.
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    auto* screenBox = new wxStaticBoxSizer(new wxStaticBox(m_pageStartup, wxID_ANY, wxS("画面設定")), wxVERTICAL);
    // The controls are children of the static box, not of the page. For the page's tab order the
    // box therefore stands for everything inside it.
    wxWindow* screenParent = screenBox->GetStaticBox();
    auto* windowRow = new wxBoxSizer(wxHORIZONTAL);
    // wxRB_GROUP opens the group. The fullscreen button, made later under the same parent without
    // the flag, joins it, so no other group may be started between the two.
    m_radioWindow = new wxRadioButton(screenParent, wxID_ANY, wxS("ウィンドウ"), wxDefaultPosition, wxDefaultSize,
                                      wxRB_GROUP);
    m_radioWindow->SetValue(true);
    windowRow->Add(m_radioWindow, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    const wxString sizes[] = {wxS("すごく小さい(50%)"), wxS("小さい(75%)"), wxS("ふつう(100%)"), wxS("大きい(125%)"),
                              wxS("すごく大きい(150%)")};
    // The count must match the array. Entry n stands for 50 + 25 × n percent, so index 2 is 100%.
    // No entry is selected here.
    m_choiceWindowSize = new wxChoice(screenParent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 5, sizes);
    windowRow->Add(m_choiceWindowSize, 0, wxALL, 5);
    screenBox->Add(windowRow, 0, wxEXPAND, 5);
    m_radioFullscreen = new wxRadioButton(screenParent, wxID_ANY, wxS("フルスクリーン"));
    screenBox->Add(m_radioFullscreen, 0, wxALL, 5);
    m_textWindowSizeNote = new wxStaticText(screenParent, wxID_ANY, wxS("※ふつう未満は未サポート"));
    screenBox->Add(m_textWindowSizeNote, 0, wxALL, 5);
    grid->Add(screenBox, 1, wxEXPAND | wxALL, 5);

    const wxString screenSaver[] = {wxS("有効"), wxS("無効")};
    // One column stacks the two entries; the boxes below specify one row instead and set theirs
    // side by side.
    m_radioScreenSaver = new wxRadioBox(m_pageStartup, wxID_ANY, wxS("スクリーンセーバー"), wxDefaultPosition,
                                        wxDefaultSize, 2, screenSaver, 1, wxRA_SPECIFY_COLS);
    grid->Add(m_radioScreenSaver, 0, wxALL | wxEXPAND, 5);

    const wxString frameRates[] = {wxS("15"), wxS("30"), wxS("60")};
    // The selection is an index, not a rate: 0, 1 and 2 mean 15, 30 and 60.
    m_radioFrameRate = new wxRadioBox(m_pageStartup, wxID_ANY, wxS("描画回数"), wxDefaultPosition, wxDefaultSize, 3,
                                      frameRates, 1, wxRA_SPECIFY_ROWS);
    grid->Add(m_radioFrameRate, 0, wxALL | wxEXPAND, 5);

    const wxString quality[] = {wxS("かるい"), wxS("きれい")};
    m_radioTexture = new wxRadioBox(m_pageStartup, wxID_ANY, wxS("テクスチャ"), wxDefaultPosition, wxDefaultSize, 2,
                                    quality, 1, wxRA_SPECIFY_ROWS);
    grid->Add(m_radioTexture, 0, wxALL | wxEXPAND, 5);
    m_radioMovie = new wxRadioBox(m_pageStartup, wxID_ANY, wxS("ムービー"), wxDefaultPosition, wxDefaultSize, 2,
                                  quality, 1, wxRA_SPECIFY_ROWS);
    grid->Add(m_radioMovie, 0, wxALL | wxEXPAND, 5);

    auto* snapshotBox =
        new wxStaticBoxSizer(new wxStaticBox(m_pageStartup, wxID_ANY, wxS("スナップショット")), wxVERTICAL);
    wxWindow* snapshotParent = snapshotBox->GetStaticBox();
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    m_textSnapshotPath =
        new wxTextCtrl(snapshotParent, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(200, -1)));
    pathRow->Add(m_textSnapshotPath, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    SetAccessibleName(m_textSnapshotPath, wxS("スナップショットの保存先"));
    SetAccessibleName(m_choiceWindowSize, wxS("ウィンドウの大きさ"));
    // A long path does not fit the field: its tooltip shows the whole one.
    m_textSnapshotPath->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        // SetValue raises the text event too, so a path filled in by code also reaches the
        // tooltip; ChangeValue would leave the old one showing.
        m_textSnapshotPath->SetToolTip(m_textSnapshotPath->GetValue());
        event.Skip();
    });
    m_buttonSelectFolder = new wxButton(snapshotParent, wxID_ANY, wxS("選択"), wxDefaultPosition,
                                        FromDIP(wxSize(40, -1)), wxBU_EXACTFIT);
    pathRow->Add(m_buttonSelectFolder, 0, wxALL, 5);
    snapshotBox->Add(pathRow, 0, wxEXPAND, 5);
    m_buttonOpenFolder = new wxButton(snapshotParent, wxID_ANY, wxS("フォルダを開く"));
    snapshotBox->Add(m_buttonOpenFolder, 0, wxALL, 5);
    grid->Add(snapshotBox, 1, wxEXPAND | wxALL, 5);

    // Left column first, then the right one; a control added to the grid needs its place here as
    // well.
    SetTabOrder({screenBox->GetStaticBox(), m_radioFrameRate, m_radioMovie, m_radioScreenSaver, m_radioTexture,
                 snapshotBox->GetStaticBox()});
    // Tab enters a group of radio buttons at its chosen one and leaves it
    // after the last: the size list, between the two, comes after the group.
    m_choiceWindowSize->MoveAfterInTabOrder(m_radioFullscreen);

    m_pageStartup->SetSizer(grid);
    m_pageStartup->Layout();
    grid->Fit(m_pageStartup);
}

void dialogConfigBase::BuildGamePage()
{
    m_pageGame = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    const wxString minimap[] = {wxS("ひだり"), wxS("ちゅうおう"), wxS("みぎ")};
    m_radioMinimap = new wxRadioBox(m_pageGame, wxID_ANY, wxS("ミニマップ表示位置"), wxDefaultPosition, wxDefaultSize,
                                    3, minimap, 1, wxRA_SPECIFY_ROWS);
    grid->Add(m_radioMinimap, 0, wxALL | wxEXPAND, 5);

    auto* speedBox = new wxStaticBoxSizer(new wxStaticBox(m_pageGame, wxID_ANY, wxS("ゲーム速度")), wxHORIZONTAL);
    wxWindow* speedParent = speedBox->GetStaticBox();
    // Three positions, 0 to 2, starting at 0. The field beside it holds the speed as text; keeping
    // the two in step is left to the handlers.
    m_sliderGameSpeed = new wxSlider(speedParent, wxID_ANY, 0, 0, 2, wxDefaultPosition, wxDefaultSize,
                                     wxSL_HORIZONTAL | wxSL_AUTOTICKS);
    speedBox->Add(m_sliderGameSpeed, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_textGameSpeed =
        new wxTextCtrl(speedParent, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(60, -1)));
    // 60 pixels, or as wide as a speed ("0.000000") needs where the
    // platform's font and frame take more.
    const int speedWidth = m_textGameSpeed->GetSizeFromTextSize(m_textGameSpeed->GetTextExtent(wxS("0.000000")).x).x;
    // The larger width wins: a needed width of 74 gives 74, one of 52 gives 60. The sizer adds the
    // field with proportion 0, so this minimum is the width it gets.
    m_textGameSpeed->SetMinSize(wxSize(std::max(60, speedWidth), -1));
    speedBox->Add(m_textGameSpeed, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    SetAccessibleName(m_sliderGameSpeed, wxS("ゲーム速度"));
    SetAccessibleName(m_textGameSpeed, wxS("ゲーム速度の値"));
    grid->Add(speedBox, 1, wxEXPAND | wxALL, 5);

    // Index 0 is yes and index 1 is no, the reverse of a bool converted to int, so a flag has to
    // be mapped when the selection is set or read.
    const wxString yesNo[] = {wxS("する"), wxS("しない")};
    m_radioRuby = new wxRadioBox(m_pageGame, wxID_ANY, wxS("ADVルビ表示"), wxDefaultPosition, wxDefaultSize, 2, yesNo,
                                 1, wxRA_SPECIFY_ROWS);
    // Starts the ruby box at "しない"; the voice wait box is left at its initial selection.
    m_radioRuby->SetSelection(1);
    grid->Add(m_radioRuby, 0, wxALL | wxEXPAND, 5);
    m_radioVoiceWait = new wxRadioBox(m_pageGame, wxID_ANY, wxS("ADVボイスウェイト"), wxDefaultPosition,
                                      wxDefaultSize, 2, yesNo, 1, wxRA_SPECIFY_ROWS);
    grid->Add(m_radioVoiceWait, 0, wxALL | wxEXPAND, 5);

    auto* inputBox = new wxStaticBoxSizer(new wxStaticBox(m_pageGame, wxID_ANY, wxS("入力設定特殊")), wxVERTICAL);
    m_checkIDashSkewSwap = new wxCheckBox(inputBox->GetStaticBox(), wxID_ANY, wxS("ｉダッシュ・ななめ移動を反転"));
    inputBox->Add(m_checkIDashSkewSwap, 0, wxALL, 5);
    grid->Add(inputBox, 1, wxEXPAND | wxALL, 5);

    auto* hudBox = new wxStaticBoxSizer(new wxStaticBox(m_pageGame, wxID_ANY, wxS("HUD設定")), wxVERTICAL);
    wxWindow* hudParent = hudBox->GetStaticBox();
    auto* hudRow = new wxBoxSizer(wxHORIZONTAL);
    // Opens a second radio group, independent of the window mode's because its buttons have
    // another parent.
    m_radioHudFull = new wxRadioButton(hudParent, wxID_ANY, wxS("フルHDD"), wxDefaultPosition, wxDefaultSize,
                                       wxRB_GROUP);
    m_radioHudFull->SetValue(true);
    hudRow->Add(m_radioHudFull, 0, wxALL, 5);
    m_radioHudMini = new wxRadioButton(hudParent, wxID_ANY, wxS("ミニHUD"));
    hudRow->Add(m_radioHudMini, 0, wxALL, 5);
    hudBox->Add(hudRow, 0, wxEXPAND, 5);
    m_checkEquipAlways = new wxCheckBox(hudParent, wxID_ANY, wxS("装備常時表示"));
    hudBox->Add(m_checkEquipAlways, 0, wxALL, 5);
    grid->Add(hudBox, 1, wxEXPAND | wxALL, 5);

    SetTabOrder({m_radioMinimap, m_radioRuby, inputBox->GetStaticBox(), speedBox->GetStaticBox(), m_radioVoiceWait,
                 hudBox->GetStaticBox()});

    m_pageGame->SetSizer(grid);
    m_pageGame->Layout();
    grid->Fit(m_pageGame);
}

// Needs m_pageVolume to exist already. The returned slider belongs to the page, so callers only
// keep the pointer. It has eleven positions, 0 to 10, and starts at 0.
wxSlider* dialogConfigBase::AddVolumeSlider(wxSizer* sizer, const wxString& label)
{
    auto* text = new wxStaticText(m_pageVolume, wxID_ANY, label);
    sizer->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto* slider = new wxSlider(m_pageVolume, wxID_ANY, 0, 0, 10, wxDefaultPosition, FromDIP(wxSize(300, -1)),
                                wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_TOP);
    sizer->Add(slider, 0, wxALL, 5);
    // The visible label is a separate window, so the slider is given the same text as its own
    // name.
    SetAccessibleName(slider, label);
    return slider;
}

void dialogConfigBase::BuildVolumePage()
{
    m_pageVolume = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // One column created from top to bottom already tabs in reading order, so this page needs no
    // SetTabOrder call; the order of these calls decides both.
    m_sliderBgm = AddVolumeSlider(column, wxS("BGM"));
    m_sliderSe = AddVolumeSlider(column, wxS("SE"));
    m_sliderVoice = AddVolumeSlider(column, wxS("ボイス"));
    m_sliderAdvVoice = AddVolumeSlider(column, wxS("ADVボイス"));
    m_pageVolume->SetSizer(column);
    m_pageVolume->Layout();
    column->Fit(m_pageVolume);
}

/*
 * Builds the launcher's main window: a picture on the left, and on the right a notice pane above
 * the row of buttons. The constructor creates the controls, fits and centres the frame, names the
 * controls for screen readers and then binds the events to virtual handlers. MainFrame overrides
 * the handlers it needs; the others just pass their event on. The web view may be missing, so code
 * that uses it has to test the pointer first.
 */
#include "launcher/layout/framelauncherh.h"

#include <wx/settings.h>

#include "assets/assets.h"
#include "ui/accessiblenames.h"

namespace {

// The engine is fixed at compile time, one for Windows and one for the other platforms. No second
// engine is tried at run time; the constructor copes with a null view instead.
const char* NoticeBackend()
{
#ifdef __WXMSW__
    return wxWebViewBackendIE;
#else
    return wxWebViewBackendWebKit;
#endif
}

} // namespace

frameLauncherH::frameLauncherH(wxWindow* parent, wxWindowID id, const wxString& title,
                               const wxPoint& pos, const wxSize& size, long style,
                               const wxString& name)
    : wxFrame(parent, id, title, pos, size, style, name)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));

    auto* outer = new wxBoxSizer(wxHORIZONTAL);

    m_sidePicture = new wxStaticBitmap(this, wxID_ANY, assets::SidePicture(), wxDefaultPosition,
                                       FromDIP(wxSize(300, 425)), 0);
    outer->Add(m_sidePicture, 0, wxALL | wxEXPAND, 5);

    auto* column = new wxBoxSizer(wxVERTICAL);

    m_noticeSizer = new wxBoxSizer(wxVERTICAL);
    // Fit shrinks the frame to the minimum sizes of its contents. This minimum keeps the pane's
    // room even when there is no web view to fill it.
    m_noticeSizer->SetMinSize(FromDIP(wxSize(500, 300)));
    // Null when the toolkit has no such web engine.
    m_noticeView = wxWebView::New(this, wxID_ANY, wxS("about:blank"), wxDefaultPosition,
                                  wxDefaultSize, NoticeBackend(), 0, wxS("wxWebView"));
    if (m_noticeView)
        m_noticeSizer->Add(m_noticeView, 1, wxEXPAND, 0);
    column->Add(m_noticeSizer, 1, wxEXPAND, 5);

    auto* emptyRow = new wxBoxSizer(wxHORIZONTAL);
    emptyRow->Add(0, 0, 0, wxEXPAND, 5);
    column->Add(emptyRow, 0, wxEXPAND, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    // The -1 leaves the width to the label and is not scaled; only the height is. Where wx scales
    // by 150 percent, 54 becomes 81.
    m_startButton = new wxButton(this, wxID_ANY, wxS("ゲーム開始"), wxDefaultPosition, FromDIP(wxSize(-1, 54)), 0);
    m_startButton->SetDefault();
    buttonRow->Add(m_startButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_settingsButton = new wxButton(this, wxID_ANY, wxS("ゲーム設定"), wxDefaultPosition, FromDIP(wxSize(-1, 54)), 0);
    buttonRow->Add(m_settingsButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_dataButton = new wxButton(this, wxID_ANY, wxS("データ管理"), wxDefaultPosition, FromDIP(wxSize(-1, 54)), 0);
    buttonRow->Add(m_dataButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_exitButton = new wxButton(this, wxID_ANY, wxS("終了"), wxDefaultPosition, FromDIP(wxSize(-1, 54)), 0);
    buttonRow->Add(m_exitButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    auto* signInGroup = new wxBoxSizer(wxVERTICAL);
    m_signInButton = new wxButton(this, wxID_ANY, wxS("サインイン"), wxDefaultPosition, wxDefaultSize, 0);
    signInGroup->Add(m_signInButton, 0, wxALL | wxALIGN_RIGHT, 5);
    m_logo = new LinkBitmap(this, wxID_ANY, assets::Logo(), FromDIP(wxSize(140, 32)));
    signInGroup->Add(m_logo, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    // The one stretching item of the row: it takes the width the four buttons leave, which gives
    // the sign-in button room when MainFrame changes its label and calls Layout.
    buttonRow->Add(signInGroup, 1, wxEXPAND, 5);

    column->Add(buttonRow, 0, wxEXPAND, 5);
    outer->Add(column, 1, wxEXPAND, 5);

    SetSizer(outer);
    Layout();
    // The default style has no resize border, so the player cannot correct this size by dragging.
    outer->Fit(this);
    Centre(wxBOTH);

    NameForScreenReaders();
    Bind(wxEVT_CLOSE_WINDOW, &frameLauncherH::OnClose, this);
    // Idle events come again and again, so an override must be cheap and guard one-time work, as
    // MainFrame does with m_startupDone.
    Bind(wxEVT_IDLE, &frameLauncherH::OnIdle, this);
    m_startButton->Bind(wxEVT_BUTTON, &frameLauncherH::OnGameStartButton, this);
    m_settingsButton->Bind(wxEVT_BUTTON, &frameLauncherH::OnSettingsButton, this);
    m_dataButton->Bind(wxEVT_BUTTON, &frameLauncherH::OnDataButton, this);
    m_exitButton->Bind(wxEVT_BUTTON, &frameLauncherH::OnExitButton, this);
    m_signInButton->Bind(wxEVT_BUTTON, &frameLauncherH::OnSignInButton, this);
    m_logo->Bind(wxEVT_ENTER_WINDOW, &frameLauncherH::OnLogoEnter, this);
    m_logo->Bind(wxEVT_LEAVE_WINDOW, &frameLauncherH::OnLogoLeave, this);
    // LinkBitmap sends this one event for a mouse click, Enter and Space alike, so no separate key
    // binding is needed here.
    m_logo->Bind(wxEVT_BUTTON, &frameLauncherH::OnLogoClick, this);
    // Only web view bindings may follow: whatever stands below this return is skipped when there
    // is no engine.
    if (!m_noticeView)
        return;
    // Handlers are found through the virtual table when an event arrives. Until this constructor
    // ends that means the defaults in this class, not MainFrame's overrides, which need its notice
    // pane.
    m_noticeView->Bind(wxEVT_WEBVIEW_NAVIGATING, &frameLauncherH::OnNoticeNavigating, this);
    m_noticeView->Bind(wxEVT_WEBVIEW_NAVIGATED, &frameLauncherH::OnNoticeNavigated, this);
    m_noticeView->Bind(wxEVT_WEBVIEW_LOADED, &frameLauncherH::OnNoticeLoaded, this);
    m_noticeView->Bind(wxEVT_WEBVIEW_ERROR, &frameLauncherH::OnNoticeError, this);
    m_noticeView->Bind(wxEVT_WEBVIEW_NEWWINDOW, &frameLauncherH::OnNoticeNewWindow, this);
    m_noticeView->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, &frameLauncherH::OnNoticeTitleChanged, this);
}

frameLauncherH::~frameLauncherH() = default;

// Call this only after the controls have been created, since it works on the member pointers.
void frameLauncherH::NameForScreenReaders()
{
    // The controls without a text of their own.
    SetAccessibleName(m_sidePicture, wxS("ゲームのイメージ"));
    SetAccessibleDescription(m_sidePicture, wxS("ゲーム「Mireholt-Quenwick-」のイメージ画像"));
    SetAccessibleName(m_logo, wxS("メーカーのサイト"));
    SetAccessibleDescription(m_logo, wxS("メーカーのサイトをブラウザで開きます"));
    if (m_noticeView)
        SetAccessibleName(m_noticeView, wxS("お知らせ"));
}

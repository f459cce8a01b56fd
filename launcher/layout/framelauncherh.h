#pragma once
// Layout of the launcher's main window, kept in the form a dialog designer
// generates: it creates the controls and sizers and routes each control event
// to a virtual handler whose default passes the event on. Behaviour lives in
// the subclass (MainFrame).

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/webview.h>

#include "launcher/layout/linkbitmap.h"

class frameLauncherH : public wxFrame {
public:
    frameLauncherH(wxWindow* parent, wxWindowID id = wxID_ANY,
                   const wxString& title = wxS("Mireholt-Quenwick-"),
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL,
                   const wxString& name = wxS("frame"));
    ~frameLauncherH() override;

protected:
    wxStaticBitmap* m_sidePicture;
    // The notice pane's sizer, holding the web view (null when the toolkit
    // has no web engine).
    wxBoxSizer* m_noticeSizer;
    wxWebView* m_noticeView;
    wxButton* m_startButton;
    wxButton* m_settingsButton;
    wxButton* m_dataButton;
    wxButton* m_exitButton;
    wxButton* m_signInButton;
    // The maker's logo, a link to the maker's site (mouse and keyboard).
    LinkBitmap* m_logo;

    // What a screen reader says for the pictures and the notice pane.
    void NameForScreenReaders();

    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnIdle(wxIdleEvent& event) { event.Skip(); }
    virtual void OnGameStartButton(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSettingsButton(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDataButton(wxCommandEvent& event) { event.Skip(); }
    virtual void OnExitButton(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSignInButton(wxCommandEvent& event) { event.Skip(); }
    virtual void OnLogoEnter(wxMouseEvent& event) { event.Skip(); }
    virtual void OnLogoLeave(wxMouseEvent& event) { event.Skip(); }
    virtual void OnLogoClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnNoticeNavigating(wxWebViewEvent& event) { event.Skip(); }
    virtual void OnNoticeNavigated(wxWebViewEvent& event) { event.Skip(); }
    virtual void OnNoticeLoaded(wxWebViewEvent& event) { event.Skip(); }
    virtual void OnNoticeError(wxWebViewEvent& event) { event.Skip(); }
    virtual void OnNoticeNewWindow(wxWebViewEvent& event) { event.Skip(); }
    virtual void OnNoticeTitleChanged(wxWebViewEvent& event) { event.Skip(); }
};

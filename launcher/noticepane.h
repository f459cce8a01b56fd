#pragma once
// The notice pane of the main window, and its rules: which address it shows,
// what it falls back to, and which addresses may leave for the browser.

#include <functional>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

class wxSizer;
class wxTextCtrl;
class wxWebView;
class wxWebViewEvent;
class wxWindow;

// How long the pane waits for a page given to the web view to finish
// loading: the notice page, then a fallback, after which the web view is
// taken to show no pages at all.
struct NoticePaneTimings {
    int noticeLoadMilliseconds = 10000;
    int fallbackLoadMilliseconds = 5000;
};

// Shows the service's notice page in the window's web view and falls back,
// one step at a time, when that page cannot be shown: the local copy
// "notice.html" of the Doc folder, else the built-in offline page; and when
// the web view shows no pages at all, the text of that fallback in a plain
// text pane in the web view's place, for good. Links never load in the pane:
// they go to the default browser. The window forwards the web view's events.
// GUI thread only.
class NoticePane : public wxEvtHandler {
public:
    // view may be null (no web view could be made); area is the sizer that
    // holds it. Starts loading the notice page.
    NoticePane(wxWindow& window, wxWebView* view, wxSizer& area, const wxString& docDir,
               const NoticePaneTimings& timings);
    ~NoticePane() override;
    NoticePane(const NoticePane&) = delete;
    NoticePane& operator=(const NoticePane&) = delete;

    // The notice page anew (the sign-in state was shown anew).
    void ShowNoticePage();

    // The web view's events.
    void OnNavigating(wxWebViewEvent& event);
    void OnError(wxWebViewEvent& event);
    void OnLoaded(wxWebViewEvent& event);

    // The one address the pane may show now.
    const wxString& Address() const { return m_address; }
    // The text pane that replaced a web view showing no pages; null while
    // the web view is in use.
    wxTextCtrl* TextPane() const { return m_text; }
    // A page is loading (for the busy cursor); never for the text pane.
    bool IsBusy() const;

private:
    // The page could not be shown: the local notice, else the offline page.
    void FallBack();
    // A page given to the web view has not finished loading in time.
    void OnDeadline(wxTimerEvent& event);
    void ShowWithoutEngine();

    wxWindow& m_window;
    wxWebView* m_view;
    wxSizer& m_area;
    wxString m_docDir;
    NoticePaneTimings m_timings;
    wxString m_address;
    // Runs while a page given to the web view has not finished loading.
    wxTimer m_deadline;
    // The page loading now is a fallback, not the notice page.
    bool m_fallingBack = false;
    wxTextCtrl* m_text = nullptr;
};

// "http://" + service host (+ ":" + port unless 80) + "/products/12/notice".
wxString NoticeAddress();

// The page shown when neither the notice page nor the local copy loads.
const wxString& OfflineNoticePage();

// The local copy "notice.html" in the Doc folder, as a file:// address the web
// view reports back unchanged; empty when the file does not exist.
wxString LocalNoticeAddress(const wxString& docDir);

// The readable text of a notice page, for a pane without an HTML engine:
// what a browser would show, without the markup. Head, script and style are
// dropped; block elements and <br> start a new line; runs of white space
// within a line become one blank; character references are decoded.
wxString NoticePlainText(const wxString& html);

// The text of the local notice (UTF-8; code page 932 when it is not UTF-8)
// as NoticePlainText gives it, else of the offline page.
wxString LocalNoticePlainText(const wxString& docDir);

// Only web addresses are handed to the browser: a notice page must not be
// able to start programs or open local files through it.
bool IsBrowserAddress(const wxString& url);

// Opens a web address in the default browser; false (nothing opened) for
// any other address or when the browser cannot be started.
bool OpenInDefaultBrowser(const wxString& url);

// Replaces what OpenInDefaultBrowser calls once the address passed the check
// (wxLaunchDefaultBrowser by default); returns the previous opener. For
// tests, which must not open a real browser.
using BrowserOpener = std::function<bool(const wxString& url)>;
BrowserOpener SetBrowserOpener(BrowserOpener opener);

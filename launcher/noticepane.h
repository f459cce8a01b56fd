#pragma once
// The notice pane's rules, apart from the window: which address it shows,
// what it falls back to, and which addresses may leave for the browser.

#include <functional>

#include <wx/string.h>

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

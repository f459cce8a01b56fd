/*
 * Shows the notice in a web view and steps down when a load fails or stays silent: first a local
 * file or the built-in page, then plain text in a text control. m_address holds the page wanted
 * now, and the engine's events are compared with it to tell the pane's own loads from followed
 * links. A one-shot timer bounds each load. Once m_text exists, the pane stays with text. The free
 * functions reduce HTML to that text, build the addresses and pass web links to the default
 * browser.
 */
#include "launcher/noticepane.h"

#include <utility>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/uri.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "client/serviceclient.h"
#include "common/logging.h"
#include "launcher/nativewindow.h"
#include "platform/system.h"

namespace {

// Returned by reference so that SetBrowserOpener can exchange the stored opener in place.
BrowserOpener& CurrentOpener()
{
    static BrowserOpener opener = [](const wxString& url) { return wxLaunchDefaultBrowser(url); };
    return opener;
}

// Builds the lines of a page's text: runs of white space become one blank,
// blanks at the ends of a line go.
class TextLines {
public:
    void Add(wxUniChar c)
    {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            // The blank is only noted here and written when a visible character follows, so blanks
            // at either end of a line never reach it: " a \n b " gives "a b".
            m_blank = !m_line.empty();
            return;
        }
        if (m_blank)
            m_line += ' ';
        m_blank = false;
        m_line += c;
    }
    void EndLine()
    {
        // Empty lines are dropped, so "</p><p>" gives one line break, not two. The break goes in
        // front of a line, which leaves none at the end of the text.
        if (!m_line.empty())
            m_text += (m_text.empty() ? wxString() : wxString(wxS("\n"))) + m_line;
        m_line.clear();
        m_blank = false;
    }
    wxString Text()
    {
        // Text after the last block tag is still in m_line and would be lost without this.
        EndLine();
        return m_text;
    }

private:
    wxString m_text;
    wxString m_line;
    bool m_blank = false;
};

// The match is exact and the names are lower case, so the caller must lower the name first. Table
// cells count too, which puts each on its own line.
bool IsLineBreakingElement(const wxString& name)
{
    static const wxString kNames[] = {"address", "article", "aside", "blockquote", "br", "dd", "div", "dl", "dt",
                                      "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li",
                                      "main", "nav", "ol", "p", "pre", "section", "table", "td", "th", "tr", "ul"};
    for (const wxString& known : kNames) {
        if (name == known)
            return true;
    }
    return false;
}

// Elements whose content a browser does not show as the page's text.
bool IsHiddenElement(const wxString& name)
{
    return name == "head" || name == "script" || name == "style" || name == "title";
}

// The character of a reference such as "&amp;" or "&#x3042;" starting at
// start; false (nothing consumed) when it is not one, and the '&' is text.
bool DecodeReference(const wxString& html, size_t start, wxUniChar& decoded, size_t& next)
{
    const size_t end = html.find(';', start);
    // The limit keeps an ordinary '&' from pairing with a distant ';'. The longest code point in
    // hex, "&#x10FFFF;", has its ';' at distance 9 and passes.
    if (end == wxString::npos || end - start > 10)
        return false;
    const wxString name = html.Mid(start + 1, end - start - 1);
    static const std::pair<const char*, wchar_t> kNamed[] = {
        {"amp", L'&'}, {"lt", L'<'}, {"gt", L'>'}, {"quot", L'"'}, {"apos", L'\''}, {"nbsp", L' '}};
    for (const auto& [known, character] : kNamed) {
        if (name == known) {
            decoded = character;
            next = end + 1;
            return true;
        }
    }
    if (!name.StartsWith("#"))
        return false;
    unsigned long code = 0;
    const bool hex = name.length() > 1 && (name[1] == 'x' || name[1] == 'X');
    const wxString digits = name.Mid(hex ? 2 : 1);
    // Zero, the UTF-16 surrogates and values past the last Unicode code point are no characters,
    // so such a reference stays text. For "&#x3042;" the digits are "3042", read in base 16.
    if (digits.empty() || !digits.ToULong(&code, hex ? 16 : 10) || code == 0 || code > 0x10FFFF
        || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    decoded = wxUniChar(static_cast<wxUint32>(code));
    next = end + 1;
    return true;
}

} // namespace

wxString NoticePlainText(const wxString& html)
{
    TextLines lines;
    size_t i = 0;
    while (i < html.length()) {
        const wxUniChar c = html[i];
        if (c == '&') {
            wxUniChar decoded;
            size_t next = 0;
            if (DecodeReference(html, i, decoded, next)) {
                // TextLines would fold a plain blank away, so a referenced one travels as U+00A0
                // and is turned back at the end. "a&nbsp;&nbsp;b" thus keeps both blanks.
                lines.Add(decoded == ' ' ? wxUniChar(0xA0) : decoded);
                i = next;
                continue;
            }
        }
        // A '<' that does not open a tag or comment is text, as in browsers.
        const bool opensMarkup = c == '<' && i + 1 < html.length()
                                 && (wxIsalpha(html[i + 1]) || html[i + 1] == '/' || html[i + 1] == '!');
        if (!opensMarkup) {
            lines.Add(c);
            ++i;
            continue;
        }
        if (html.compare(i, 4, wxS("<!--")) == 0) {
            const size_t end = html.find(wxS("-->"), i + 4);
            // A comment that is never closed swallows the rest of the page.
            i = end == wxString::npos ? html.length() : end + 3;
            continue;
        }
        const size_t end = html.find('>', i);
        if (end == wxString::npos)
            break; // an unfinished tag shows nothing
        const wxString tag = html.Mid(i + 1, end - i - 1);
        const bool closing = tag.StartsWith("/");
        wxString name;
        // The name ends at the first character that is no letter or digit, which leaves out
        // attributes and slashes: "<BR/>" gives "br". A doctype gives an empty name and is simply
        // skipped.
        for (size_t k = closing ? 1 : 0; k < tag.length() && wxIsalnum(tag[k]); ++k)
            name += wxTolower(tag[k]);
        i = end + 1;
        if (IsLineBreakingElement(name))
            lines.EndLine();
        if (!closing && IsHiddenElement(name) && !tag.EndsWith("/")) {
            // Hidden content is jumped over without parsing, so a '<' in a script opens no tag.
            // Lowering keeps the string's length, so the position found also fits html. Without an
            // end tag the rest is dropped.
            const size_t close = html.Lower().find(wxS("</") + name, i);
            const size_t closeEnd = close == wxString::npos ? wxString::npos : html.find('>', close);
            i = closeEnd == wxString::npos ? html.length() : closeEnd + 1;
        }
    }
    // The no-break space stays one character but reads as a blank.
    wxString text = lines.Text();
    text.Replace(wxString(wxUniChar(0xA0)), wxS(" "));
    return text;
}

wxString LocalNoticePlainText(const wxString& docDir)
{
    const wxFileName file(docDir, wxS("notice.html"));
    wxFFile input;
    std::string bytes;
    if (file.FileExists() && input.Open(file.GetFullPath(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = input.Read(chunk, sizeof chunk)) > 0)
            bytes.append(chunk, got);
    }
    // A missing, unreadable or empty file leads here alike.
    if (bytes.empty())
        return NoticePlainText(OfflineNoticePage());
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    // FromUTF8 returns an empty string for invalid UTF-8, which is the sign to try code page 932
    // next.
    wxString html = wxString::FromUTF8(bytes.data(), bytes.size());
    std::wstring wide;
    if (html.empty() && platform::Cp932ToWide(bytes, wide))
        html = wxString(wide);
    return NoticePlainText(html);
}

wxString NoticeAddress()
{
    wxString address = wxS("http://") + GetServiceHost();
    const unsigned short port = GetServiceHttpPort();
    // Port 80 is left out because m_address is compared as a string with the addresses the engine
    // reports, and those omit the default port.
    if (port != 80)
        address << wxS(":") << port;
    return address + wxS("/products/12/notice");
}

const wxString& OfflineNoticePage()
{
    static const wxString page = wxS(
        "<html><head><title>Welcome! - my site</title></head><body><h1>オフラインモード</h1>"
        "<div class=\"header\"><p>現在サイトが見れない状態です。</p></div></body></html>");
    return page;
}

wxString LocalNoticeAddress(const wxString& docDir)
{
    // An empty result means there is no local page; FallBack relies on that to choose the built-in
    // one.
    const wxFileName file(docDir, wxS("notice.html"));
    if (!file.FileExists())
        return wxString();
    return wxFileName::FileNameToURL(file);
}

bool IsBrowserAddress(const wxString& url)
{
    const wxURI uri(url);
    const wxString scheme = uri.GetScheme().Lower();
    // Links such as "mailto:" or "file:" fail here, as does an address without a host, so
    // OpenInDefaultBrowser returns false for them.
    return (scheme == wxS("http") || scheme == wxS("https")) && uri.HasServer();
}

bool OpenInDefaultBrowser(const wxString& url)
{
    if (!IsBrowserAddress(url))
        return false;
    return CurrentOpener()(url);
}

// Returns the former opener so that the caller can put it back later.
BrowserOpener SetBrowserOpener(BrowserOpener opener)
{
    return std::exchange(CurrentOpener(), std::move(opener));
}

// ---------------------------------------------------------------------------
// NoticePane

NoticePane::NoticePane(wxWindow& window, wxWebView* view, wxSizer& area, const wxString& docDir,
                       const NoticePaneTimings& timings)
    : m_window(window), m_view(view), m_area(area), m_docDir(docDir), m_timings(timings),
      m_address(NoticeAddress()), m_deadline(this)
{
    Bind(wxEVT_TIMER, &NoticePane::OnDeadline, this, m_deadline.GetId());
    // Without a web view, m_text is set before the constructor ends. The other methods therefore
    // test m_text before they touch m_view, which may be null only in this case.
    if (!m_view) {
        ShowWithoutEngine();
        return;
    }
    // Connected before the first load, so that even a failure of that load finds the handler in
    // place.
    SuppressStockErrorPage(m_view);
    m_view->LoadURL(m_address);
    m_deadline.StartOnce(m_timings.noticeLoadMilliseconds);
}

NoticePane::~NoticePane()
{
    m_deadline.Stop();
}

void NoticePane::ShowNoticePage()
{
    m_address = NoticeAddress();
    if (m_text) {
        ShowWithoutEngine();
        return;
    }
    // Clearing this gives the new load its fallback page again before the pane turns to text.
    m_fallingBack = false;
    m_view->LoadURL(m_address);
    m_deadline.StartOnce(m_timings.noticeLoadMilliseconds);
}

bool NoticePane::IsBusy() const
{
    // A web view that shows no pages may say it is busy for ever.
    return !m_text && m_view->IsBusy();
}

void NoticePane::OnNavigating(wxWebViewEvent& event)
{
    // The pane sets m_address before each of its own loads, so those pass. Any other target is
    // kept out of the pane, even when the browser does not take it.
    const wxString target = event.GetURL();
    if (target == m_address)
        return;
    event.Veto();
    OpenInDefaultBrowser(target);
}

void NoticePane::OnError(wxWebViewEvent& event)
{
    // Only a failure of the page we asked for counts; a vetoed link or a
    // failing part of the page does not replace the page.
    if (event.GetURL() != m_address)
        return;
    FallBack();
}

void NoticePane::OnLoaded(wxWebViewEvent& event)
{
    // A finished load: the web view shows pages. The engine's own first blank
    // page may finish after our request was made; that one ends no wait.
    const bool blank = event.GetURL() == wxS("about:blank");
    if (!blank || m_address == wxS("about:blank"))
        m_deadline.Stop();
    event.Skip();
}

void NoticePane::FallBack()
{
    const wxString local = LocalNoticeAddress(m_docDir);
    // When the local page itself was the one that failed, m_address already equals it, and the
    // built-in page is taken instead of the same file again.
    const bool useLocal = !local.empty() && local != m_address;
    // The built-in page loads as "about:blank", which the navigation check
    // must let through.
    m_address = useLocal ? local : wxString(wxS("about:blank"));
    m_fallingBack = true;
    // The old deadline must not run out before the queued load has begun; the new wait starts
    // together with that load.
    m_deadline.Stop();
    // Not from inside the engine's failure report. Queued to the pane, so it
    // goes with the pane.
    CallAfter([this, useLocal] {
        if (m_text)
            return;
        if (useLocal)
            m_view->LoadURL(m_address);
        else
            m_view->SetPage(OfflineNoticePage(), wxString());
        m_deadline.StartOnce(m_timings.fallbackLoadMilliseconds);
    });
}

void NoticePane::OnDeadline(wxTimerEvent&)
{
    if (m_text)
        return;
    // A second silent wait means the engine shows no pages at all. With the launcher's defaults of
    // 10000 and 5000 ms, text appears after about 15 seconds.
    if (m_fallingBack)
        ShowWithoutEngine();
    else
        FallBack();
}

void NoticePane::ShowWithoutEngine()
{
    m_deadline.Stop();
    // The control is made once; later calls only refresh its address and text.
    if (!m_text) {
        VELTRA_LOG_STATUS("noticepane", "NoticePane::ShowWithoutEngine",
                          "the web view shows no pages; the notice is shown as text");
        m_text = new wxTextCtrl(&m_window, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE);
        if (m_view) {
            // Replace gives the sizer slot to the text control but leaves the web view visible, so
            // it is hidden separately.
            m_area.Replace(m_view, m_text);
            m_view->Hide();
        } else {
            m_area.Add(m_text, 1, wxEXPAND, 0);
        }
        m_window.Layout();
    }
    m_address = LocalNoticeAddress(m_docDir);
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    m_text->ChangeValue(LocalNoticePlainText(m_docDir));
}

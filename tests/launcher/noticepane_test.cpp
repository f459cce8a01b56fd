// The notice pane: its address, its fallbacks and the links that leave it.
#include "tests/launcher/launcherfixture.h"

#include <chrono>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "launcher/noticepane.h"
#include "tests/support/waitfor.h"

namespace {

// The upper limit for the waits on the web view, far above the load limits of 100 to 300
// milliseconds that some tests set for the pane itself.
constexpr auto kPageTimeout = std::chrono::seconds(30);

TEST(NoticeAddress, IsBuiltFromTheServiceHostAndPort)
{
    wxSetEnv("VELTRA_SERVICE_HOST", "notice.example");
    // 80 is the default port of http and is left out of the address; any other, such as 8080
    // below, has to appear in it.
    wxSetEnv("VELTRA_SERVICE_HTTP_PORT", "80");
    EXPECT_EQ(NoticeAddress(), wxS("http://notice.example/products/12/notice"));
    wxSetEnv("VELTRA_SERVICE_HTTP_PORT", "8080");
    EXPECT_EQ(NoticeAddress(), wxS("http://notice.example:8080/products/12/notice"));
    // Environment variables belong to the whole process, so they are removed to keep this host and
    // port from later tests.
    wxUnsetEnv("VELTRA_SERVICE_HOST");
    wxUnsetEnv("VELTRA_SERVICE_HTTP_PORT");
}

TEST(NoticeAddress, OfflinePageIsTheBuiltInText)
{
    // The length counts characters, not bytes, so any edit to the built-in page shows up here even
    // if its heading stays.
    EXPECT_EQ(OfflineNoticePage().length(), 137u);
    EXPECT_TRUE(OfflineNoticePage().Contains(wxS("<h1>オフラインモード</h1>")));
}

struct PlainTextCase {
    const char* name;
    const wchar_t* html;
    const wchar_t* text;
};

class NoticePlainTextTest : public ::testing::TestWithParam<PlainTextCase> {};

TEST_P(NoticePlainTextTest, ShowsWhatABrowserWouldWithoutTheMarkup)
{
    EXPECT_EQ(NoticePlainText(GetParam().html), wxString(GetParam().text));
}

// Head content such as the title is dropped, and block elements and line breaks start a new line
// only when there is text to separate: "EmptyBlocksAddNoLines" has five blocks and yields just
// "text". Ordinary blanks collapse, but the two no-break spaces in "NoBreakSpaceIsABlank" both
// survive. Numeric references work in decimal and hexadecimal, so &#12354; gives あ and &#x3044;
// gives い, while unknown or malformed ones stay as typed. A "<" before a blank or a digit is plain
// text.
const PlainTextCase kPlainTextCases[] = {
    {"InstalledNotice",
     L"<html><head><meta charset=\"utf-8\"><title>お知らせ</title></head>\n<body><h1>お知らせ</h1><p>サーバーに接続"
     L"できないため、</p></body></html>",
     L"お知らせ\nサーバーに接続できないため、"},
    {"OfflinePage",
     L"<html><head><title>Welcome! - my site</title></head><body><h1>オフラインモード</h1><div class=\"header\"><p>"
     L"現在サイトが見れない状態です。</p></div></body></html>",
     L"オフラインモード\n現在サイトが見れない状態です。"},
    {"BlanksCollapse", L"<p>  one \n\t two  </p>", L"one two"},
    {"InlineElementsKeepTheLine", L"<p>a <b>bold</b> <a href=\"x\">link</a>.</p>", L"a bold link."},
    {"LineBreaks", L"one<br>two<BR/>three<li>four", L"one\ntwo\nthree\nfour"},
    {"EmptyBlocksAddNoLines", L"<div></div><p> </p><p>text</p><div><p></p></div>", L"text"},
    {"ScriptStyleAndCommentHidden",
     L"<style>p{color:red}</style><SCRIPT>var a = '<p>';</SCRIPT><!-- <p>gone</p> -->shown", L"shown"},
    {"References", L"&lt;tag&gt; &amp; &quot;q&quot; &#12354;&#x3044; &apos;", L"<tag> & \"q\" あい '"},
    {"NoBreakSpaceIsABlank", L"a&nbsp;&nbsp;b", L"a  b"},
    {"NotAReference", L"fish & chips &unknown; &#xZZ; &#0;", L"fish & chips &unknown; &#xZZ; &#0;"},
    {"LessThanThatOpensNoTag", L"1 < 2 and 3<4", L"1 < 2 and 3<4"},
    {"UnfinishedTagShowsNothing", L"text <p class=", L"text"},
    {"Empty", L"", L""},
};

INSTANTIATE_TEST_SUITE_P(Launcher, NoticePlainTextTest, ::testing::ValuesIn(kPlainTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// handedOver is the expected answer of both the check and the opening call, and decides whether
// the opener is called once or not at all.
struct BrowserCase {
    const char* name;
    const char* url;
    bool handedOver;
};

class BrowserAddressTest : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserAddressTest, OnlyWebAddressesReachTheBrowser)
{
    std::vector<wxString> opened;
    // The recording opener refers to the local vector, so the previous one is put back before the
    // test returns. Its result of true is what OpenInDefaultBrowser passes on for accepted
    // addresses.
    BrowserOpener previous = SetBrowserOpener([&](const wxString& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_EQ(IsBrowserAddress(GetParam().url), GetParam().handedOver);
    EXPECT_EQ(OpenInDefaultBrowser(GetParam().url), GetParam().handedOver);
    EXPECT_EQ(opened.size(), GetParam().handedOver ? 1u : 0u);
    SetBrowserOpener(previous);
}

// The scheme is compared without regard to case, and a scheme alone is not enough: "http:" without
// a host is refused.
const BrowserCase kBrowserCases[] = {
    {"Http", "http://www.example.com/news", true},
    {"Https", "https://www.example.com/a?b=c", true},
    {"UpperCaseScheme", "HTTPS://WWW.EXAMPLE.COM/", true},
    {"File", "file:///etc/passwd", false},
    {"Script", "javascript:alert(1)", false},
    {"Blank", "about:blank", false},
    {"Ftp", "ftp://example.com/file", false},
    {"Mail", "mailto:ann@example.com", false},
    {"LocalPath", "/usr/bin/xterm", false},
    {"NoHost", "http:", false},
    {"Empty", "", false},
};

INSTANTIATE_TEST_SUITE_P(Launcher, BrowserAddressTest, ::testing::ValuesIn(kBrowserCases),
                         [](const auto& info) { return std::string(info.param.name); });

class NoticePaneTest : public LauncherTest {
protected:
    bool WaitForPage(TestFrame* frame, const wxString& url)
    {
        // Both conditions are needed: a view that has not begun to load is not busy either, and an
        // address alone does not tell that loading has ended.
        return WaitFor([&] { return !NoticeViewOf(frame)->IsBusy() && NoticeViewOf(frame)->GetCurrentURL() == url; },
                       kPageTimeout);
    }
    // The page's visible text, read by script (the toolkit's own text
    // reader needs a web extension that is not always installed).
    static wxString PageText(TestFrame* frame)
    {
        wxString text;
        // A document may have no body yet, for which the script gives an empty string. A failed
        // script also counts as empty text, so WaitForText simply tries again.
        if (!NoticeViewOf(frame)->RunScript("document.body ? document.body.innerText : ''", &text))
            return wxString();
        return text;
    }
    bool WaitForText(TestFrame* frame, const wxString& text)
    {
        return WaitFor([&] { return !NoticeViewOf(frame)->IsBusy() && PageText(frame).Contains(text); }, kPageTimeout);
    }
};

// A web view without an engine: it neither finishes a load nor reports a
// failure (the toolkit's IE view when the system has no HTML engine).
class FrameWithEnginelessView : public TestFrame {
public:
    using TestFrame::TestFrame;

protected:
    // Both handlers of the main window are replaced by empty ones, so it never learns how a load
    // ended and only its time limits can move it on to the next fallback.
    void OnNoticeLoaded(wxWebViewEvent&) override {}
    void OnNoticeError(wxWebViewEvent&) override {}
};

class EnginelessNoticeTest : public NoticePaneTest {
protected:
    FrameWithEnginelessView* MakeEnginelessFrame()
    {
        // This bypasses MakeFrame, so it has to remove an earlier window itself and store the new
        // one in m_frame for TearDown to destroy.
        DestroyFrame();
        LauncherTimings timings = FastTimings();
        // The notice page and its fallback must each run out of time before the text pane appears,
        // so with these limits that takes about 200 milliseconds.
        timings.noticeLoadMilliseconds = 100;
        timings.fallbackLoadMilliseconds = 100;
        auto* frame = new FrameWithEnginelessView(m_programPath, false, timings, false);
        m_frame = frame;
        frame->Show();
        return frame;
    }
    // The text pane is in the web view's place, at the notice area's size.
    static void ExpectTextPaneInPlace(FrameWithEnginelessView* frame)
    {
        wxTextCtrl* text = NoticeTextPaneOf(frame);
        // The assertion leaves only this helper, but it keeps a missing pane from being used
        // below.
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->IsShown());
        EXPECT_FALSE(NoticeViewOf(frame)->IsShown());
        EXPECT_GE(text->GetSize().GetWidth(), 500);
        EXPECT_GE(text->GetSize().GetHeight(), 300);
    }
};

TEST_F(EnginelessNoticeTest, LocalNoticeIsShownAsText)
{
    // The file is written before the window exists, so the fallback finds it. The escapes are the
    // UTF-8 bytes of お知らせ, as the charset declares. In the expected text the title "t" is gone,
    // the heading and the paragraph have a line each, and &amp; has become "&".
    std::ofstream(InstallPath("Doc/notice.html").ToStdString())
        << "<html><head><meta charset=\"utf-8\"><title>t</title></head>"
           "<body><h1>\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B</h1><p>local &amp; notice</p></body></html>";
    FrameWithEnginelessView* frame = MakeEnginelessFrame();
    // Neither the notice page nor its fallback finishes loading.
    ASSERT_TRUE(WaitFor([&] { return NoticeTextPaneOf(frame) != nullptr; }, kPageTimeout));
    ExpectTextPaneInPlace(frame);
    EXPECT_EQ(NoticeTextPaneOf(frame)->GetValue(), wxS("お知らせ\nlocal & notice"));
    EXPECT_TRUE(NoticeTextPaneOf(frame)->HasFlag(wxTE_READONLY));

    // A new sign-in state shows the notice again: as text, the view stays
    // hidden and loads nothing more.
    frame->UpdateSignInState(false, wxString());
    ExpectTextPaneInPlace(frame);
    EXPECT_EQ(NoticeTextPaneOf(frame)->GetValue(), wxS("お知らせ\nlocal & notice"));
}

TEST_F(EnginelessNoticeTest, WithoutLocalNoticeTheOfflineTextIsShown)
{
    // SetUp puts only the CA bundle into Doc, so there is no local notice to fall back on.
    FrameWithEnginelessView* frame = MakeEnginelessFrame();
    ASSERT_TRUE(WaitFor([&] { return NoticeTextPaneOf(frame) != nullptr; }, kPageTimeout));
    ExpectTextPaneInPlace(frame);
    EXPECT_EQ(NoticeTextPaneOf(frame)->GetValue(), wxS("オフラインモード\n現在サイトが見れない状態です。"));
}

// A loopback port that takes connections and never answers.
class SilentListener {
public:
    SilentListener()
    {
        // The system completes connections to a listening socket by itself, up to the backlog,
        // even though accept is never called. A client therefore connects, sends its request and
        // waits, unlike on a closed port, where it fails at once.
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && listen(m_fd, 8) == 0 && getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    // Stays zero when a step of the constructor fails; a test has to check Port before using it.
    int m_port = 0;
};

// The real engine: a notice page that never arrives counts as not shown
// once the wait is over, and the local notice is shown in the web view.
TEST_F(NoticePaneTest, NoticePageThatNeverArrivesGivesWayToTheLocalNotice)
{
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    // Only the HTTP port changes; the host is still the loopback address that SetUp stored.
    wxSetEnv("VELTRA_SERVICE_HTTP_PORT", wxString::Format("%d", silent.Port()));
    std::ofstream(InstallPath("Doc/notice.html").ToStdString())
        << "<html><head><meta charset=\"utf-8\"></head><body>local notice</body></html>";
    LauncherTimings timings = FastTimings();
    // A silent server causes no load error, so this limit is what ends the wait for the notice
    // page.
    timings.noticeLoadMilliseconds = 300;
    TestFrame* frame = MakeFrame(false, false, timings);
    frame->Show();
    const wxString local = LocalNoticeAddress(InstallPath("Doc"));
    EXPECT_TRUE(WaitForPage(frame, local)) << NoticeViewOf(frame)->GetCurrentURL().utf8_str();
    EXPECT_TRUE(WaitForText(frame, wxS("local notice")));
    EXPECT_EQ(frame->GetNoticePane().Address(), local);
    EXPECT_TRUE(NoticeViewOf(frame)->IsShown());
}

TEST_F(NoticePaneTest, ShowsTheServicesNoticePage)
{
    // NoticeAddress depends on the host and port variables that StartService sets, so the service
    // comes before the window that asks for the page.
    StartService();
    TestFrame* frame = MakeFrame();
    frame->Show();
    EXPECT_TRUE(WaitForPage(frame, NoticeAddress())) << NoticeViewOf(frame)->GetCurrentURL().utf8_str();
    EXPECT_TRUE(WaitForText(frame, wxS("お知らせ")));
    EXPECT_EQ(frame->GetNoticePane().Address(), NoticeAddress());
}

TEST_F(NoticePaneTest, UnreachableServiceFallsBackToTheLocalNotice)
{
    std::ofstream(InstallPath("Doc/notice.html").ToStdString())
        << "<html><head><meta charset=\"utf-8\"></head><body>local notice \xE3\x81\x8A</body></html>";
    // No service was started, so the address from SetUp still applies and the connection is
    // refused. That leads to the fallback through a load error instead of a time limit.
    TestFrame* frame = MakeFrame();
    frame->Show();
    const wxString local = LocalNoticeAddress(InstallPath("Doc"));
    ASSERT_TRUE(local.StartsWith("file://"));
    EXPECT_TRUE(WaitForPage(frame, local)) << NoticeViewOf(frame)->GetCurrentURL().utf8_str();
    EXPECT_TRUE(WaitForText(frame, wxS("local notice お")));
    EXPECT_EQ(frame->GetNoticePane().Address(), local);
}

TEST_F(NoticePaneTest, UnreachableServiceWithoutLocalNoticeShowsTheOfflinePage)
{
    TestFrame* frame = MakeFrame();
    frame->Show();
    // The built-in page is recognised by its text, since it has no service or file address to wait
    // for.
    EXPECT_TRUE(WaitForText(frame, wxS("オフラインモード"))) << NoticeViewOf(frame)->GetCurrentURL().utf8_str();
    EXPECT_TRUE(WaitForText(frame, wxS("現在サイトが見れない状態です。")));
}

TEST_F(NoticePaneTest, LinksOpenInTheBrowserAndThePaneStays)
{
    ReferenceServiceOptions options;
    options.noticeHtml = "<html><body><h1>notice</h1>"
                         "<a id=\"web\" href=\"https://www.example.com/news\">news</a>"
                         "<a id=\"file\" href=\"file:///etc/passwd\">file</a></body></html>";
    StartService(options);
    TestFrame* frame = MakeFrame();
    frame->Show();
    ASSERT_TRUE(WaitForPage(frame, NoticeAddress()));
    ASSERT_TRUE(WaitForText(frame, wxS("news")));
    // The file link is clicked first on purpose: once the later web link has arrived in
    // m_browserCalls, a call for the file link would be there too, so a count of one shows that it
    // was held back.
    NoticeViewOf(frame)->RunScript("document.getElementById('file').click();");
    NoticeViewOf(frame)->RunScript("document.getElementById('web').click();");
    ASSERT_TRUE(WaitFor([&] { return !m_browserCalls.empty(); }, kPageTimeout));
    // Navigations arrive in order: the file link was vetoed and not handed on.
    ASSERT_EQ(m_browserCalls.size(), 1u);
    EXPECT_EQ(m_browserCalls[0], wxS("https://www.example.com/news"));
    // The web link went to the browser only: the pane must still show the notice and not the page
    // that the link names.
    EXPECT_TRUE(WaitForPage(frame, NoticeAddress()));
    EXPECT_TRUE(WaitForText(frame, wxS("notice")));
}

TEST_F(NoticePaneTest, LogoOpensTheMakersSite)
{
    TestFrame* frame = MakeFrame();
    std::vector<wxGenericStaticBitmap*> logos;
    CollectWindows(frame, logos);
    // The logo is told from the other pictures by its control class alone, so a second generic
    // bitmap in the window would make the choice ambiguous and fails here.
    ASSERT_EQ(logos.size(), 1u);
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetEventObject(logos[0]);
    logos[0]->ProcessWindowEvent(click);
    // The click is handled within ProcessWindowEvent, so the call is already recorded by the
    // fixture's opener and no wait is needed.
    ASSERT_EQ(m_browserCalls.size(), 1u);
    EXPECT_TRUE(m_browserCalls[0].StartsWith("http"));
}

} // namespace

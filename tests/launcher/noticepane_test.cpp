// The notice pane: its address, its fallbacks and the links that leave it.
#include "tests/launcher/launcherfixture.h"

#include <chrono>
#include <fstream>

#include <wx/filename.h>
#include <wx/utils.h>

#include "launcher/noticepane.h"
#include "tests/support/waitfor.h"

namespace {

constexpr auto kPageTimeout = std::chrono::seconds(30);

TEST(NoticeAddress, IsBuiltFromTheServiceHostAndPort)
{
    wxSetEnv("VELTRA_SERVICE_HOST", "notice.example");
    wxSetEnv("VELTRA_SERVICE_HTTP_PORT", "80");
    EXPECT_EQ(NoticeAddress(), wxS("http://notice.example/products/12/notice"));
    wxSetEnv("VELTRA_SERVICE_HTTP_PORT", "8080");
    EXPECT_EQ(NoticeAddress(), wxS("http://notice.example:8080/products/12/notice"));
    wxUnsetEnv("VELTRA_SERVICE_HOST");
    wxUnsetEnv("VELTRA_SERVICE_HTTP_PORT");
}

TEST(NoticeAddress, OfflinePageIsTheBuiltInText)
{
    EXPECT_EQ(OfflineNoticePage().length(), 137u);
    EXPECT_TRUE(OfflineNoticePage().Contains(wxS("<h1>オフラインモード</h1>")));
}

struct BrowserCase {
    const char* name;
    const char* url;
    bool handedOver;
};

class BrowserAddressTest : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserAddressTest, OnlyWebAddressesReachTheBrowser)
{
    std::vector<wxString> opened;
    BrowserOpener previous = SetBrowserOpener([&](const wxString& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_EQ(IsBrowserAddress(GetParam().url), GetParam().handedOver);
    EXPECT_EQ(OpenInDefaultBrowser(GetParam().url), GetParam().handedOver);
    EXPECT_EQ(opened.size(), GetParam().handedOver ? 1u : 0u);
    SetBrowserOpener(previous);
}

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
        return WaitFor([&] { return !frame->m_noticeView->IsBusy() && frame->m_noticeView->GetCurrentURL() == url; },
                       kPageTimeout);
    }
    // The page's visible text, read by script (the toolkit's own text
    // reader needs a web extension that is not always installed).
    static wxString PageText(TestFrame* frame)
    {
        wxString text;
        if (!frame->m_noticeView->RunScript("document.body ? document.body.innerText : ''", &text))
            return wxString();
        return text;
    }
    bool WaitForText(TestFrame* frame, const wxString& text)
    {
        return WaitFor([&] { return !frame->m_noticeView->IsBusy() && PageText(frame).Contains(text); }, kPageTimeout);
    }
};

TEST_F(NoticePaneTest, ShowsTheServicesNoticePage)
{
    StartService();
    TestFrame* frame = MakeFrame();
    frame->Show();
    EXPECT_TRUE(WaitForPage(frame, NoticeAddress())) << frame->m_noticeView->GetCurrentURL().utf8_str();
    EXPECT_TRUE(WaitForText(frame, wxS("お知らせ")));
    EXPECT_EQ(frame->m_noticeUrl, NoticeAddress());
}

TEST_F(NoticePaneTest, UnreachableServiceFallsBackToTheLocalNotice)
{
    std::ofstream(InstallPath("Doc/notice.html").ToStdString())
        << "<html><head><meta charset=\"utf-8\"></head><body>local notice \xE3\x81\x8A</body></html>";
    TestFrame* frame = MakeFrame();
    frame->Show();
    const wxString local = LocalNoticeAddress(InstallPath("Doc"));
    ASSERT_TRUE(local.StartsWith("file://"));
    EXPECT_TRUE(WaitForPage(frame, local)) << frame->m_noticeView->GetCurrentURL().utf8_str();
    EXPECT_TRUE(WaitForText(frame, wxS("local notice お")));
    EXPECT_EQ(frame->m_noticeUrl, local);
}

TEST_F(NoticePaneTest, UnreachableServiceWithoutLocalNoticeShowsTheOfflinePage)
{
    TestFrame* frame = MakeFrame();
    frame->Show();
    EXPECT_TRUE(WaitForText(frame, wxS("オフラインモード"))) << frame->m_noticeView->GetCurrentURL().utf8_str();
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
    frame->m_noticeView->RunScript("document.getElementById('file').click();");
    frame->m_noticeView->RunScript("document.getElementById('web').click();");
    ASSERT_TRUE(WaitFor([&] { return !m_browserCalls.empty(); }, kPageTimeout));
    // Navigations arrive in order: the file link was vetoed and not handed on.
    ASSERT_EQ(m_browserCalls.size(), 1u);
    EXPECT_EQ(m_browserCalls[0], wxS("https://www.example.com/news"));
    EXPECT_TRUE(WaitForPage(frame, NoticeAddress()));
    EXPECT_TRUE(WaitForText(frame, wxS("notice")));
}

TEST_F(NoticePaneTest, LogoOpensTheMakersSite)
{
    TestFrame* frame = MakeFrame();
    std::vector<wxGenericStaticBitmap*> logos;
    CollectWindows(frame, logos);
    ASSERT_EQ(logos.size(), 1u);
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetEventObject(logos[0]);
    logos[0]->ProcessWindowEvent(click);
    ASSERT_EQ(m_browserCalls.size(), 1u);
    EXPECT_TRUE(m_browserCalls[0].StartsWith("http"));
}

} // namespace

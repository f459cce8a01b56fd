#include "launcher/noticepane.h"

#include <utility>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/uri.h>
#include <wx/utils.h>

#include "common/serviceclient.h"

namespace {

BrowserOpener& CurrentOpener()
{
    static BrowserOpener opener = [](const wxString& url) { return wxLaunchDefaultBrowser(url); };
    return opener;
}

} // namespace

wxString NoticeAddress()
{
    wxString address = wxS("http://") + GetServiceHost();
    const unsigned short port = GetServiceHttpPort();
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
    const wxFileName file(docDir, wxS("notice.html"));
    if (!file.FileExists())
        return wxString();
    return wxFileName::FileNameToURL(file);
}

bool IsBrowserAddress(const wxString& url)
{
    const wxURI uri(url);
    const wxString scheme = uri.GetScheme().Lower();
    return (scheme == wxS("http") || scheme == wxS("https")) && uri.HasServer();
}

bool OpenInDefaultBrowser(const wxString& url)
{
    if (!IsBrowserAddress(url))
        return false;
    return CurrentOpener()(url);
}

BrowserOpener SetBrowserOpener(BrowserOpener opener)
{
    return std::exchange(CurrentOpener(), std::move(opener));
}

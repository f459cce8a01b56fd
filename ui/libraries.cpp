#include "ui/libraries.h"

#include <wx/apptrait.h>
#include <wx/image.h>
#include <wx/socket.h>

#include "common/logging.h"
#include "client/serviceclient.h"
#include "client/worker.h"

namespace {

#ifdef wxHAS_GUI_FDIOMANAGER
// The plain-HTTP client's socket is blocking and used on workers only. Yet to
// read a header line wxProtocol peeks at it without waiting, which for that
// moment makes it non-blocking, and such a socket registers its descriptor
// with the GUI toolkit's main loop. The GUI thread, busy in a wait loop, then
// ran the socket's readiness handlers while the worker used the socket: at
// the end of a reply the GUI thread shut the socket down under the worker,
// whose next peek then tripped the toolkit's "socket->m_fd != -1" check.
// The toolkit's console manager keeps those registrations in a dispatcher
// that a GUI program never runs, so readiness is left to the blocking calls.
class ApplicationTraits : public wxGUIAppTraits {
public:
    wxFDIOManager* GetFDIOManager() override { return wxAppTraits::GetFDIOManager(); }
};
#else
using ApplicationTraits = wxGUIAppTraits;
#endif

} // namespace

wxAppTraits* CreateApplicationTraits()
{
    return new ApplicationTraits;
}

void InitialiseLibraries()
{
    wxSocketBase::Initialize();
    // libcurl is set up by the first transfer (PrepareCurl), not here: on
    // Linux that also keeps its libraries out of the start.
    wxInitAllImageHandlers();
}

bool ReleaseLibraries(std::chrono::milliseconds bound)
{
    if (!WorkerThread::WaitForAll(bound)) {
        VELTRA_LOG_STATUS("libraries", "ReleaseLibraries", "%d worker(s) still running; libraries kept",
                          WorkerThread::LiveCount());
        return false;
    }
    // The client owns a socket of the layer shut down after it.
    ServiceClient::Destroy();
    ReleaseCurl();
    wxSocketBase::Shutdown();
    return true;
}

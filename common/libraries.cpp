/*
 * Starts the socket layer, libcurl and the image handlers, and takes the first two down again once
 * the workers have ended within a given time.
 */
#include "common/libraries.h"

#include <curl/curl.h>
#include <wx/image.h>
#include <wx/socket.h>

#include "common/logging.h"
#include "common/serviceclient.h"
#include "common/worker.h"

void InitialiseLibraries()
{
    wxSocketBase::Initialize();
    curl_global_init(CURL_GLOBAL_ALL);
    wxInitAllImageHandlers();
}

bool ReleaseLibraries(std::chrono::milliseconds bound)
{
    // False leaves the service client and both libraries untouched, because a running worker may
    // still depend on them.
    if (!WorkerThread::WaitForAll(bound)) {
        VELTRA_LOG_STATUS("libraries", "ReleaseLibraries", "%d worker(s) still running; libraries kept",
                          WorkerThread::LiveCount());
        return false;
    }
    // The client owns a socket of the layer shut down after it.
    ServiceClient::Destroy();
    curl_global_cleanup();
    wxSocketBase::Shutdown();
    return true;
}

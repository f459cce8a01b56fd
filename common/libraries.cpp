#include "common/libraries.h"

#include <curl/curl.h>
#include <wx/image.h>
#include <wx/socket.h>

#include "common/serviceclient.h"

void InitialiseLibraries()
{
    wxSocketBase::Initialize();
    curl_global_init(CURL_GLOBAL_ALL);
    wxInitAllImageHandlers();
}

void ReleaseLibraries()
{
    ServiceClient::Destroy();
    curl_global_cleanup();
    wxSocketBase::Shutdown();
}

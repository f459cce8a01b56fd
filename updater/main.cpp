// The updater's entry: OpenSSL is set up before anything else, without its
// configuration file. The updater runs with raised rights, and a
// configuration named by OPENSSL_CONF (or found in OpenSSL's default place)
// could load providers or engines, code of someone else's choice, into it.
// Once set up this way, later requests to load the configuration (libcurl's
// own initialisation makes one) change nothing.

#include <openssl/crypto.h>

#include "updater/app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

#ifdef _WIN32
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, char*, int show)
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    wxDISABLE_DEBUG_SUPPORT(); // as the toolkit's own entry does
    return wxEntry(instance, previous, nullptr, show);
}
#else
int main(int argc, char** argv)
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    wxDISABLE_DEBUG_SUPPORT(); // as the toolkit's own entry does
    return wxEntry(argc, argv);
}
#endif

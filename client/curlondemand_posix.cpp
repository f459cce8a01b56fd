// libcurl, loaded by the first transfer instead of with the program.
//
// libcurl brings a dozen libraries of its own (GnuTLS, LDAP, SASL, SSH, RTMP,
// HTTP/2, ...), and loading them made every start of the launcher about
// 12 ms slower before its window could show, although the first transfer
// begins only after that. These definitions stand in for the few libcurl
// functions the programs call: the first call loads the library, and each
// passes its call on. On Windows libcurl is linked into the program and
// brings no libraries, so this file is not built there.
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

// The name the library's runtime package installs (the one the linker
// would have recorded).
constexpr char kCurlLibrary[] = "libcurl.so.4";

#define VELTRA_CURL_FUNCTIONS(X)                                                                          \
    X(global_init) X(global_cleanup) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo)         \
    X(easy_perform) X(easy_strerror) X(mime_init) X(mime_addpart) X(mime_name) X(mime_data) X(mime_free) \
    X(slist_append) X(slist_free_all)

// The functions by their names without the "curl_" prefix.
struct CurlApi {
#define VELTRA_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    VELTRA_CURL_FUNCTIONS(VELTRA_CURL_MEMBER)
#undef VELTRA_CURL_MEMBER
};

bool LoadCurlInto(CurlApi& api)
{
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    bool complete = true;
#define VELTRA_CURL_LOOK_UP(name)                                                           \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, "curl_" #name)); \
    complete = complete && api.name != nullptr;
    VELTRA_CURL_FUNCTIONS(VELTRA_CURL_LOOK_UP)
#undef VELTRA_CURL_LOOK_UP
    // Never closed: handles and global state live until the process ends.
    return complete;
}

// Null when the library or one of its functions is missing: every transfer
// then fails as one that could not start.
const CurlApi* Curl()
{
    static CurlApi api;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] { loaded = LoadCurlInto(api); });
    return loaded ? &api : nullptr;
}

} // namespace

CURLcode curl_global_init(long flags)
{
    const CurlApi* curl = Curl();
    return curl ? curl->global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup()
{
    if (const CurlApi* curl = Curl())
        curl->global_cleanup();
}

CURL* curl_easy_init()
{
    const CurlApi* curl = Curl();
    return curl ? curl->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle)
{
    if (const CurlApi* curl = Curl())
        curl->easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    const CurlApi* curl = Curl();
    if (!curl)
        return CURLE_FAILED_INIT;
    // The one argument's type follows from the option's number, as libcurl
    // itself reads it.
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = curl->easy_setopt(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = curl->easy_setopt(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = curl->easy_setopt(handle, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = curl->easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = curl->easy_setopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    const CurlApi* curl = Curl();
    if (!curl)
        return CURLE_FAILED_INIT;
    // Every item is read into the place the one argument points at.
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = curl->easy_getinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle)
{
    const CurlApi* curl = Curl();
    return curl ? curl->easy_perform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code)
{
    const CurlApi* curl = Curl();
    return curl ? curl->easy_strerror(code) : "libcurl could not be loaded";
}

curl_mime* curl_mime_init(CURL* handle)
{
    const CurlApi* curl = Curl();
    return curl ? curl->mime_init(handle) : nullptr;
}

curl_mimepart* curl_mime_addpart(curl_mime* mime)
{
    const CurlApi* curl = Curl();
    return curl ? curl->mime_addpart(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name)
{
    const CurlApi* curl = Curl();
    return curl ? curl->mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size)
{
    const CurlApi* curl = Curl();
    return curl ? curl->mime_data(part, data, size) : CURLE_FAILED_INIT;
}

void curl_mime_free(curl_mime* mime)
{
    if (const CurlApi* curl = Curl())
        curl->mime_free(mime);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    const CurlApi* curl = Curl();
    return curl ? curl->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (const CurlApi* curl = Curl())
        curl->slist_free_all(list);
}

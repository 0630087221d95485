// The curl module: libcurl's functions that the server calls, the library set
// up once as it loads.
#include "platform/curl_library.hpp"

namespace {

const kestrova::platform::CurlLibrary* curl_functions() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    static const kestrova::platform::CurlLibrary functions{
        .easy_init = curl_easy_init,
        .easy_setopt = curl_easy_setopt,
        .easy_perform = curl_easy_perform,
        .easy_getinfo = curl_easy_getinfo,
        .easy_strerror = curl_easy_strerror,
        .easy_cleanup = curl_easy_cleanup,
        .slist_append = curl_slist_append,
        .slist_free_all = curl_slist_free_all,
    };
    return &functions;
}

}  // namespace

KESTROVA_MODULE_ENTRY(kestrova::platform::CurlLibrary, curl_functions)

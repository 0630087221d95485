#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>

namespace kestrova::platform {

// libcurl's functions, loaded on first use: linked, the library and its two
// dozen dependencies took most of the server's start-up time.
struct CurlLibrary {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// The loaded library (initialised once for the process), or why it could not be loaded.
const std::expected<CurlLibrary, std::string>& curl_library();

}  // namespace kestrova::platform

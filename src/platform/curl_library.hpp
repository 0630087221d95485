#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>

#include "platform/module.hpp"

namespace kestrova::platform {

// libcurl's functions, from the curl module (platform/curl_module.cpp) loaded
// on first use: linked, the library and its thirty dependencies took most of
// the server's start-up time.
struct CurlLibrary {
    static constexpr ModuleSpec module{"curl", "the HTTP client (libcurl)", "libcurl4"};

    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// The loaded library (set up once for the process), or why it could not be loaded.
std::expected<const CurlLibrary*, PlatformError> curl_library();

}  // namespace kestrova::platform

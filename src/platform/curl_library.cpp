#include "platform/curl_library.hpp"

#include "platform/shared_library.hpp"

namespace kestrova::platform {

namespace {

std::expected<CurlLibrary, std::string> load_curl() {
    auto lib = SharedLibrary::open("libcurl.so.4");
    if (!lib) return std::unexpected(lib.error());
    CurlLibrary api{};
    decltype(&curl_global_init) global_init = nullptr;
    std::string missing;
    auto bind = [&](auto& slot, const char* name) { lib->bind(slot, name, missing); };
    bind(global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    if (!missing.empty()) return std::unexpected(missing);
    std::move(*lib).keep_for_process();
    global_init(CURL_GLOBAL_DEFAULT);
    return api;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
    static const std::expected<CurlLibrary, std::string> loaded = load_curl();
    return loaded;
}

}  // namespace kestrova::platform

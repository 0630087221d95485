#pragma once

#include <span>
#include <string_view>

namespace kestrova::web_client {

// One file of the web client, embedded at build time.
struct EmbeddedAsset {
    std::string_view route;         // "/index.html", "/icons/icon-192x192.png"
    std::string_view source_path;   // where the build found it; never read when serving
    std::string_view digest;        // SHA-256 of the content, 64 lower-case hex digits
    std::string_view content_type;  // chosen from the extension
    std::string_view stored;        // the content, or its brotli stream when compressed
    bool stored_compressed = false;
    std::string_view gzip;  // a compressed file's content gzipped at the highest level; made by the build
};

// The table the build generated, sorted by route in byte order. Defined by the
// generated sources that only the server executable links.
std::span<const EmbeddedAsset> embedded_assets() noexcept;

}  // namespace kestrova::web_client

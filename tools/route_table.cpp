// Writes docs/api.md: the routes of the server as its route table holds them.
//   kestrova_route_table            the document on standard output
//   kestrova_route_table FILE       the document into FILE
// The table is built by the same function the server uses, so the document
// cannot name a route that does not exist; the tests compare it with the
// checked-in file.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/routes.hpp"

namespace {

using kestrova::http::BodyLimit;
using kestrova::http::RouteEntry;

std::string byte_size(std::size_t bytes) {
    constexpr std::size_t kib = 1024, mib = 1024 * 1024;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string body_column(const std::optional<BodyLimit>& limit) {
    if (!limit) return "";
    if (limit->unlimited) return "streamed";
    return "up to " + byte_size(limit->bytes);
}

void add_rows(std::string& out, const std::vector<RouteEntry>& entries, std::string_view access) {
    for (const auto& e : entries) {
        std::string method = e.method == "*" ? "any" : e.method;
        std::string body = body_column(e.body_limit);
        out += "| " + method + " | `" + e.pattern + "` | " + std::string(access) + " |" +
               (body.empty() ? "" : " " + body + " ") + "|\n";
    }
}

std::string api_document() {
    auto table = kestrova::app::route_table(std::make_shared<kestrova::AppState>());
    std::string out =
        "# HTTP API\n"
        "\n"
        "<!-- Written by kestrova_route_table (tools/route_table.cpp); do not edit by hand. -->\n"
        "\n"
        "Every route of the server, in the order of its route table (`src/app/routes.cpp`).\n"
        "The tests fail when this file and the table differ, and say how to write it again.\n"
        "\n"
        "- Access: **public** routes have no access check. **protected** routes pass the\n"
        "  access check first: with an access key set, a request needs the session cookie\n"
        "  that `POST /api/auth/login` sets; without one, only requests from this machine\n"
        "  pass. Others get 401 `{\"error\":\"Unauthorized\"}`.\n"
        "- Body: a request body is read up to " +
        byte_size(BodyLimit::default_bytes) +
        " unless the column says otherwise.\n"
        "  A \"streamed\" body has no limit in the table and is read as a stream; the route\n"
        "  may set its own.\n"
        "- Paths: `{name}` is one path segment, `{*name}` the rest of the path. GET routes\n"
        "  also answer HEAD; OPTIONS on any path answers 200. A path under `/api/` not\n"
        "  listed here answers 404 `{\"error\":\"Not found\"}`; the web client answers every\n"
        "  other path not listed here.\n"
        "\n"
        "| Method | Path | Access | Body |\n"
        "|---|---|---|---|\n";
    add_rows(out, table.open.table(), "public");
    add_rows(out, table.guarded.table(), "protected");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "Usage: kestrova_route_table [FILE]\n";
        return 2;
    }
    const std::string doc = api_document();
    if (argc == 1) {
        std::cout << doc << std::flush;
        return std::cout ? 0 : 1;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << doc;
    file.close();
    if (!file) {
        std::cerr << "Could not write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}

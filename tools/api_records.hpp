#pragma once

// The request bodies and answers of the routes, read from the sources: each
// record is found by its declaration (`record::Schema<T>`) wherever it lives,
// each route's handler by its registration (`r.route(...).post(bind(f))`), and
// the handler's body and answer records by how it reads and answers them
// (`json_body<T>`, `to_json_text(T{...})` or a variable of a record type).
// What cannot be told that way is left out rather than guessed.

#include <filesystem>
#include <string>
#include <vector>

#include "http/router.hpp"

namespace kestrova::tools {

// The "Bodies and answers" and "Records" sections of docs/api.md for the
// routes of `routes` (the route table), from the sources under `source_root`/src.
std::string records_sections(const std::filesystem::path& source_root, const std::vector<http::RouteEntry>& routes);

}  // namespace kestrova::tools

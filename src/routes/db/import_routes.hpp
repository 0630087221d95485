#pragma once

#include <functional>
#include <memory>

#include "db/import/discover.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

// The import of connections other database tools saved: GET lists what the
// tools' stores hold as ready records with fresh ids, POST appends the picked
// ones to the saved connections. No password is imported.
namespace kestrova::routes::db {

struct ImportContext {
    std::shared_ptr<settings::SettingsHandle> settings;
    // Read at every discovery, so a changed environment counts.
    std::function<kestrova::db::import::ToolFolders()> folders;
};

Task<http::Response> discover_import_sources(const ImportContext& ctx, http::Request& req);
Task<http::Response> apply_import(const ImportContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db

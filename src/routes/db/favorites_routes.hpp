#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db::favorites {
class FavoritesStore;
}
namespace kestrova::settings {
class SettingsHandle;
}

// A connection's favorite queries (list, add under the cap, remove) and the
// ".sql" files of the folders linked to it.
namespace kestrova::routes::db {

struct FavoritesContext {
    std::shared_ptr<settings::SettingsHandle> settings;
    std::shared_ptr<kestrova::db::favorites::FavoritesStore> store;
};

Task<http::Response> list_favorites(const FavoritesContext& ctx, http::Request& req);
Task<http::Response> add_favorite(const FavoritesContext& ctx, http::Request& req);
Task<http::Response> delete_favorite(const FavoritesContext& ctx, http::Request& req);
Task<http::Response> list_sql_folder(const FavoritesContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db

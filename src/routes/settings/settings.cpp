/*
 * Serves the settings document and applies partial updates to it. An update parses the body first,
 * then takes the write guard, edits a copy, commits it and unlocks, and only then calls the tunnel
 * and client-tool services.
 */
#include "routes/settings/settings.hpp"

#include "http/json_body.hpp"
#include "routes/settings/update.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "settings/write.hpp"

namespace kestrova::routes::settings {

Task<http::Response> get_settings(const SettingsContext& ctx, http::Request&) {
    auto doc = co_await ctx.settings->read();
    co_return http::json_text(200, kestrova::settings::settings_answer_json(*doc));
}

Task<http::Response> update_settings(const SettingsContext& ctx, http::Request& req) {
    const auto& services = ctx.update_services;
    auto body = co_await http::json_body<kestrova::settings::PartialAppSettings>(req);
    if (!body) co_return std::move(body.error());

    // Taken only after the body has been read, so a slow client does not hold up others waiting
    // for the document.
    auto doc = co_await ctx.settings->write();
    auto copy = doc.copy();
    auto outcome = apply_partial_settings(copy.document(), std::move(*body), services.encrypt_tunnel_password);
    if (!outcome) co_return http::text(outcome.error().status, std::move(outcome.error().text));
    // The layouts are kept only until the next update.
    copy.document().lastLayout = {};
    copy.document().projectLayouts = {};
    if (auto saved = co_await doc.commit(std::move(copy)); !saved)
        co_return http::text(saved.error().status, std::move(saved.error().message));
    // Both values are taken from the committed document while the guard is still held, because doc
    // must not be read after unlock().
    auto answer = kestrova::settings::settings_answer_json(*doc);
    auto cli_tools = doc->databaseCliTools;
    doc.unlock();

    // Stopping everything covers the removed rules too, so their ids are needed only in the other
    // branch.
    if (outcome->stop_all_tunnels) {
        auto stop = services.stop_all_tunnels();
        co_await std::move(stop);
    } else {
        for (auto& id : outcome->removed_rule_ids) {
            auto stop = services.stop_tunnel(std::move(id));
            co_await std::move(stop);
        }
    }
    auto hand_over = services.set_cli_tools_config(std::move(cli_tools));
    co_await std::move(hand_over);
    co_return http::json_text(200, std::move(answer));
}

}  // namespace kestrova::routes::settings

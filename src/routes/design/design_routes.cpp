/*
 * Answers the design tool's routes by awaiting one call on the shared DesignProcess and writing
 * the status it returns as JSON. The status goes through answer() to status_json(), which copies
 * it into DesignStatusAnswer, and that type's Schema sets the field names on the wire. A status
 * that carries an error takes the same path, so clients must look at the body and not at the HTTP
 * code.
 */
#include "routes/design/design_routes.hpp"

#include "record/engine.hpp"
#include "record/schema.hpp"

namespace kestrova::routes::design {

struct DesignStatusAnswer {
    std::string state;
    std::optional<std::string> iframeUrl;
    std::optional<std::string> error;
};

}  // namespace kestrova::routes::design

namespace kestrova::record {

// The specialization belongs to kestrova::record, so the design namespace is closed before it and
// opened again after.
template <>
struct Schema<routes::design::DesignStatusAnswer> {
    using R = routes::design::DesignStatusAnswer;
    static constexpr std::string_view type_name = "DesignStatusAnswer";
    static constexpr auto fields = record::fields(field("state", &R::state),
                                                  field("iframeUrl", &R::iframeUrl, omit_if_absent),
                                                  field("error", &R::error, omit_if_absent));
};

}  // namespace kestrova::record

KESTROVA_RECORD_WRITER(kestrova::routes::design::DesignStatusAnswer)

namespace kestrova::routes::design {
namespace {

http::Response answer(const design_process::DesignStatus& status) { return http::json_text(200, status_json(status)); }

}  // namespace

std::string status_json(const design_process::DesignStatus& status) {
    // The values are matched by position. iframeUrl and error have the same type, so swapping them
    // would still compile.
    DesignStatusAnswer answer{std::string(design_process::state_word(status.state)), status.iframe_url, status.error};
    return record::to_json_text(answer);
}

Task<http::Response> start_design_server(const DesignContext& ctx, http::Request&) {
    design_process::DesignStatus status = co_await ctx.design->start();
    co_return answer(status);
}

Task<http::Response> design_status(const DesignContext& ctx, http::Request&) {
    design_process::DesignStatus status = co_await ctx.design->status();
    co_return answer(status);
}

Task<http::Response> stop_design_server(const DesignContext& ctx, http::Request&) {
    design_process::DesignStatus status = co_await ctx.design->stop();
    co_return answer(status);
}

}  // namespace kestrova::routes::design

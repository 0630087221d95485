/*
 * Exports one Markdown file of a project as a Word document, sent as a download. The JSON body
 * names the file and may bring pictures already rendered by the client. A bad path ends the
 * request with 400, whereas a bad picture is merely left out. The document is built on the
 * blocking pool, and its bytes or its error text come back in one outcome value.
 */
#include <nlohmann/json.hpp>

#include "documents/export.hpp"
#include "http/json_body.hpp"
#include "record/engine.hpp"
#include "record/raw_json.hpp"
#include "routes/documents/documents_routes.hpp"
#include "util/base64.hpp"
#include "util/blocking_pool.hpp"

// The export body is read loosely: any JSON value, looked into by key.
KESTROVA_RECORD_READER(kestrova::record::RawJson)

namespace kestrova::routes::documents {
namespace {

using Json = nlohmann::ordered_json;
using kestrova::documents::MermaidImage;

// JSON integers may be stored as signed or unsigned, so both forms are tried. 3 gives 3, while -1,
// 2.0 and "3" give nothing.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

// A missing, negative, fractional or non-numeric value yields the fallback; an explicit 0 is kept.
std::uint32_t pixels(const Json& item, std::string_view key, std::uint32_t fallback) {
    auto it = item.find(key);
    if (it == item.end()) return fallback;
    auto value = non_negative_integer(*it);
    return value ? static_cast<std::uint32_t>(*value) : fallback;  // the low 32 bits
}

// One rendering sent with the export; nothing when the item is to be skipped.
std::optional<MermaidImage> read_mermaid_image(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    auto index = item.find("index");
    auto png = item.find("png");
    if (index == item.end() || png == item.end() || !png->is_string()) return std::nullopt;
    auto ordinal = non_negative_integer(*index);
    if (!ordinal) return std::nullopt;
    // get_ref reads the base64 text in place, without copying a possibly large string.
    auto bytes = util::base64_decode(png->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    return MermaidImage{*ordinal, std::move(*bytes), pixels(item, "width", 400), pixels(item, "height", 300)};
}

// A missing or non-array list gives no images, and one unusable item does not affect the others.
// Each image keeps its own index, so dropped items do not renumber the rest.
std::vector<MermaidImage> read_mermaid_images(const Json& body) {
    std::vector<MermaidImage> images;
    auto list = body.find("mermaidImages");
    if (list == body.end() || !list->is_array()) return images;
    for (const Json& item : *list) {
        if (auto image = read_mermaid_image(item)) images.push_back(std::move(*image));
    }
    return images;
}

// The string holds the document's bytes when the status is 200 and the error message otherwise, so
// check the status first.
struct ExportOutcome {
    unsigned status = 200;
    std::string bytes_or_error;
};

}  // namespace

Task<http::Response> export_docx(const DocumentsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<record::RawJson>(req);
    if (!body) co_return std::move(body.error());
    std::string id(req.param("id").value_or(""));
    auto project = co_await ctx.project_dir(std::move(id));
    if (!project) co_return std::move(project.error());

    const Json& json = body->get();
    auto path_field = json.is_object() ? json.find("path") : json.end();
    if (!json.is_object() || path_field == json.end() || !path_field->is_string()) {
        co_return http::error(400, "missing 'path' field");
    }
    std::string path = path_field->get<std::string>();
    if (!kestrova::documents::is_markdown_path(path))
        co_return http::error(400, "only .md files can be exported to docx");
    auto images = read_mermaid_images(json);
    const std::string disposition = kestrova::documents::attachment_disposition(
        kestrova::documents::download_name(path));

    // Works on the suspended coroutine's locals by reference and must let no exception out, being
    // noexcept. It moves the images away, so it can run only once.
    auto build = [&]() noexcept -> ExportOutcome {
        try {
            auto package = kestrova::documents::export_markdown_file(*project, path, std::move(images));
            if (!package) return {400, package.error().text()};
            return {200, std::move(*package)};
        } catch (...) {
            return {500, "internal error"};
        }
    };
    ExportOutcome outcome = co_await util::run_blocking(build);
    if (outcome.status != 200) co_return http::error(outcome.status, outcome.bytes_or_error);
    // The text helper serves as a carrier for the binary package; the headers set next give its
    // real type and download name.
    http::Response res = http::text(200, std::move(outcome.bytes_or_error));
    res.headers.set("Content-Type", "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    res.headers.set("Content-Disposition", disposition);
    co_return res;
}

}  // namespace kestrova::routes::documents

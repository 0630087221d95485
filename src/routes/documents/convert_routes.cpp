/*
 * Turns office documents into files of a project, either from a multipart upload or from a
 * document the project already holds. Both handlers follow one path: they resolve the project,
 * check the extension against their own list, run the converter on the blocking pool and answer
 * with the written files. Request errors and a failed project lookup end the coroutine early with
 * a finished response. The blocking job reports through a plain outcome value, which the coroutine
 * turns into either an error or the file list once it resumes.
 */
#include <nlohmann/json.hpp>

#include "documents/convert.hpp"
#include "http/json_body.hpp"
#include "http/multipart.hpp"
#include "record/engine.hpp"
#include "record/raw_json.hpp"
#include "record/schema.hpp"
#include "routes/documents/documents_routes.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::documents {

// The files a conversion wrote, relative to the project.
struct WrittenFilesAnswer {
    std::vector<std::string> files;
};

}  // namespace kestrova::routes::documents

namespace kestrova::record {

template <>
struct Schema<routes::documents::WrittenFilesAnswer> {
    using R = routes::documents::WrittenFilesAnswer;
    static constexpr std::string_view type_name = "WrittenFilesAnswer";
    static constexpr auto fields = record::fields(field("files", &R::files));
};

}  // namespace kestrova::record

KESTROVA_RECORD_WRITER(kestrova::routes::documents::WrittenFilesAnswer)

namespace kestrova::routes::documents {
namespace {

using Json = nlohmann::ordered_json;

// 50 × 1024 × 1024 bytes, passed to read_all as the bound for the content of the one part that is
// kept in memory.
constexpr std::size_t upload_limit = 52'428'800;

http::Response multipart_error() { return http::error(400, "Error parsing `multipart/form-data` request"); }

// The extension rule of both routes: the last component, trailing separators ignored.
std::string extension_of(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    // A name such as "notes.docx/" arrives here as "notes.docx"; one made of separators alone
    // arrives empty.
    return kestrova::documents::document_extension(name);
}

// The comparison is exact and case-sensitive, so any folding of case has to happen before this
// call.
bool one_of(std::string_view extension, std::initializer_list<std::string_view> accepted) {
    for (std::string_view e : accepted) {
        if (extension == e) return true;
    }
    return false;
}

http::Response files_answer(std::vector<std::string> files) {
    return http::json_text(200, record::to_json_text(WrittenFilesAnswer{std::move(files)}));
}

// Carries a job's result back to the coroutine. The status decides which field counts: files with
// 200, error with anything else.
struct ConvertOutcome {
    unsigned status = 200;
    std::vector<std::string> files;
    std::string error;
};

struct UploadedFile {
    std::optional<std::string> name;
    std::string content;
};

// The first part named "file"; nothing after it is read.
Task<std::expected<std::optional<UploadedFile>, http::Response>> first_file_part(http::MultipartReader& form) {
    for (;;) {
        auto part = co_await form.next_part();
        if (!part) co_return std::unexpected(multipart_error());
        // The two levels differ: a failed outer value is a broken form, while an empty inner one
        // is its end. The end becomes nullopt so that the caller can name the missing field.
        if (!*part) co_return std::nullopt;
        if ((*part)->name != "file") continue;
        UploadedFile file{(*part)->file_name, {}};
        auto content = co_await form.read_all(upload_limit);
        if (!content || !*content) co_return std::unexpected(multipart_error());
        file.content = std::move(**content);
        co_return file;
    }
}

}  // namespace

// Looks up the project before reading any part, so an unknown project is answered without
// collecting the file's content.
Task<http::Response> upload_document(const DocumentsContext& ctx, http::Request& req) {
    auto form = http::MultipartReader::open(req);
    if (!form) co_return std::move(form.error());
    std::string id(req.param("id").value_or(""));
    auto project = co_await ctx.project_dir(std::move(id));
    if (!project) co_return std::move(project.error());

    auto file = co_await first_file_part(*form);
    if (!file) co_return std::move(file.error());
    if (!*file) co_return http::error(400, "missing 'file' field");
    // Only a missing name gets the default; a name that is present but empty stays empty and goes
    // on to the extension check.
    const std::string name = (*file)->name.value_or("document.txt");
    const std::string extension = extension_of(name);
    if (!one_of(extension, {"docx", "xlsx", "xls", "ods", "txt", "md"})) {
        co_return http::error(400, "unsupported file type: ." + extension);
    }

    // The job borrows this coroutine's locals by reference, which works because the coroutine
    // stays suspended until the job is done. It is noexcept, so the catch-all is needed: an
    // exception leaving it would end the process.
    auto convert = [&]() noexcept -> ConvertOutcome {
        try {
            auto written = kestrova::documents::convert_to_markdown(*project, name, (*file)->content);
            if (!written) return {500, {}, written.error().text()};
            return {200, std::move(*written), {}};
        } catch (...) {
            return {500, {}, "internal error"};
        }
    };
    ConvertOutcome outcome = co_await util::run_blocking(convert);
    if (outcome.status != 200) co_return http::error(outcome.status, outcome.error);
    co_return files_answer(std::move(outcome.files));
}

Task<http::Response> convert_document(const DocumentsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<record::RawJson>(req);
    if (!body) co_return std::move(body.error());
    std::string id(req.param("id").value_or(""));
    auto project = co_await ctx.project_dir(std::move(id));
    if (!project) co_return std::move(project.error());

    const Json& json = body->get();
    auto path_field = json.is_object() ? json.find("path") : json.end();
    // The order of the tests matters, as the iterator may be read only after the first two. The
    // body [1] fails the first, {} the second and {"path": 5} the third.
    if (!json.is_object() || path_field == json.end() || !path_field->is_string()) {
        co_return http::error(400, "missing 'path' field");
    }
    const std::string path = path_field->get<std::string>();
    const std::string extension = extension_of(path);
    // Shorter than the upload list: txt and md are refused here.
    if (!one_of(extension, {"docx", "xlsx", "xls", "ods"})) {
        co_return http::error(400, "unsupported file type for conversion: ." + extension);
    }

    auto convert = [&]() noexcept -> ConvertOutcome {
        try {
            auto written = kestrova::documents::convert_project_document(*project, path);
            // A converter error is answered with 400 here, where the upload route gives 500; only
            // an exception leads to 500.
            if (!written) return {400, {}, written.error().text()};
            return {200, std::move(*written), {}};
        } catch (...) {
            return {500, {}, "internal error"};
        }
    };
    ConvertOutcome outcome = co_await util::run_blocking(convert);
    if (outcome.status != 200) co_return http::error(outcome.status, outcome.error);
    co_return files_answer(std::move(outcome.files));
}

}  // namespace kestrova::routes::documents

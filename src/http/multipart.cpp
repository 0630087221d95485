/*
 * Reads a multipart/form-data body on demand: open takes the boundary from the Content-Type,
 * next_part moves to a part's head, and read or read_all hand out that part's content. They share
 * buffer_, which fill extends from the request's body, and state_, which tells what the front of
 * the buffer is. A delimiter found by read stays in the buffer, because read_head expects to start
 * on it. Failures come back as finished Responses for the route to send.
 */
#include "http/multipart.hpp"

#include <vector>

#include "http/body.hpp"
#include "http/headers.hpp"
#include "http/router.hpp"
#include "util/ascii_text.hpp"

namespace kestrova::http {

namespace {

// Serves both as the size fill asks the body for and as the step in which next_part skips unread
// content.
constexpr std::size_t read_chunk = 256 * 1024;
// Bounds how much read_head gathers while a head's end has not shown up.
constexpr std::size_t max_head_bytes = 16 * 1024;

Response parse_error() { return text(400, "Error parsing `multipart/form-data` request"); }
Response boundary_error() { return text(400, "Invalid `boundary` for `multipart/form-data` request"); }
Response too_long() { return text(413, "Failed to buffer the request body: length limit exceeded"); }

// The name is stored in lower case so that find_parameter can compare exactly; the value keeps its
// case.
struct Parameter {
    std::string name;
    std::string value;
};

// "value; a=b; c="d;e"" -> the leading value and the parameters (names lower-cased,
// quoted strings unquoted with their backslash escapes).
std::optional<std::pair<std::string, std::vector<Parameter>>> split_header_value(std::string_view s) {
    auto semicolon = s.find(';');
    std::pair<std::string, std::vector<Parameter>> out{std::string(util::trim_blanks(s.substr(0, semicolon))), {}};
    std::size_t i = semicolon == std::string_view::npos ? s.size() : semicolon + 1;
    // Each pass starts just after a ';'. For `form-data; name="a;b"; x` the first pass yields name
    // with the value a;b, and the second finds no '=' and ends the loop.
    while (i < s.size()) {
        auto eq = s.find('=', i);
        auto next_semicolon = s.find(';', i);
        // An '=' beyond the next ';' belongs to a later parameter: in "x; a=b" it is a's, so x is
        // passed over.
        if (eq == std::string_view::npos || (next_semicolon != std::string_view::npos && next_semicolon < eq)) {
            // A parameter without a value ("; x;") carries nothing.
            i = next_semicolon == std::string_view::npos ? s.size() : next_semicolon + 1;
            continue;
        }
        Parameter p;
        for (char c : util::trim_blanks(s.substr(i, eq - i))) p.name.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
        i = eq + 1;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i < s.size() && s[i] == '"') {
            bool closed = false;
            for (++i; i < s.size(); ++i) {
                // The escaped character is taken literally, so \" does not close the string.
                if (s[i] == '\\' && i + 1 < s.size()) {
                    p.value.push_back(s[++i]);
                } else if (s[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    p.value.push_back(s[i]);
                }
            }
            // An unclosed quote fails the whole value. After a closed one, anything up to the next
            // ';' is ignored.
            if (!closed) return std::nullopt;
            while (i < s.size() && s[i] != ';') ++i;
        } else {
            auto end = s.find(';', i);
            p.value = std::string(util::trim_blanks(s.substr(i, end == std::string_view::npos ? end : end - i)));
            i = end == std::string_view::npos ? s.size() : end;
        }
        if (i < s.size()) ++i;  // the ';'
        out.second.push_back(std::move(p));
    }
    return out;
}

// The first of several equal names wins. `name` must be given in lower case, and the pointer is
// good only while `params` lives unchanged.
const Parameter* find_parameter(const std::vector<Parameter>& params, std::string_view name) {
    for (const auto& p : params)
        if (p.name == name) return &p;
    return nullptr;
}

// RFC 5987 "UTF-8''percent-encoded" (filename*).
std::optional<std::string> extended_value(std::string_view v) {
    // The two quotes must be adjacent, that is, with no language tag between them. For
    // UTF-8''a%20b the part handed to percent_decode is a%20b.
    auto quote = v.find("''");
    if (quote == std::string_view::npos || !util::ascii_iequals(v.substr(0, quote), "utf-8")) return std::nullopt;
    return percent_decode(v.substr(quote + 2));
}

std::optional<MultipartPart> parse_part_head(std::string_view head) {
    MultipartPart part;
    bool has_disposition = false;
    while (!head.empty()) {
        auto eol = head.find("\r\n");
        auto line = head.substr(0, eol);
        // read_head cuts the head before its final CRLF, so the last line has none and takes all
        // that is left.
        head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        auto name = line.substr(0, colon);
        auto value = util::trim_blanks(line.substr(colon + 1));
        // Other fields must still have a name and a colon, but their values are not used.
        if (util::ascii_iequals(name, "content-type")) {
            part.content_type = std::string(value);
        } else if (util::ascii_iequals(name, "content-disposition")) {
            auto parsed = split_header_value(value);
            if (!parsed || !util::ascii_iequals(parsed->first, "form-data")) return std::nullopt;
            auto field = find_parameter(parsed->second, "name");
            if (!field) return std::nullopt;
            part.name = field->value;
            // filename* wins over filename in whichever order they come; the plain one is used
            // when the extended one is missing or gives nothing.
            if (auto ext = find_parameter(parsed->second, "filename*")) part.file_name = extended_value(ext->value);
            if (!part.file_name)
                if (auto plain = find_parameter(parsed->second, "filename")) part.file_name = plain->value;
            has_disposition = true;
        }
    }
    if (!has_disposition) return std::nullopt;
    return part;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    auto parsed = split_header_value(content_type);
    if (!parsed || !util::ascii_iequals(parsed->first, "multipart/form-data")) return std::nullopt;
    auto boundary = find_parameter(parsed->second, "boundary");
    // RFC 2046 allows a boundary at most 70 characters.
    if (!boundary || boundary->value.empty() || boundary->value.size() > 70) return std::nullopt;
    return boundary->value;
}

MultipartReader::MultipartReader(Request& req, std::string boundary)
    : req_(&req), delimiter_("\r\n--" + boundary), buffer_("\r\n") {}

// Reads nothing of the body yet. A missing Content-Type is treated as an empty one and gets the
// boundary error.
std::expected<MultipartReader, Response> MultipartReader::open(Request& req) {
    auto boundary = multipart_boundary(req.header("content-type").value_or(""));
    if (!boundary) return std::unexpected(boundary_error());
    return MultipartReader(req, std::move(*boundary));
}

// The callers still lack a delimiter or the end of a head when they come here, so they turn false
// into a parse error.
Task<std::expected<bool, Response>> MultipartReader::fill() {
    if (!req_->body) co_return false;
    auto n = co_await req_->body->read(buffer_, read_chunk);
    // A malformed body is a parse error; a stalled, oversized or cut one keeps its own status.
    if (!n) co_return std::unexpected(n.error().status == 400 ? parse_error() : body_read_failed(n.error()));
    // Counts raw bytes, so delimiters, heads and skipped parts use up the limit too. A body of
    // exactly the limit passes.
    body_bytes_ += *n;
    const auto& limit = req_->body_limit;
    if (!limit.unlimited && body_bytes_ > limit.bytes) co_return std::unexpected(too_long());
    co_return *n > 0;
}

Task<std::expected<std::size_t, Response>> MultipartReader::read(std::string& out, std::size_t max) {
    if (state_ != State::content) co_return 0;
    for (;;) {
        // With the boundary abc the delimiter has 7 bytes. If 20 bytes are buffered and none is
        // found, 20 - 7 + 1 = 14 are content, while the last 6 might begin a delimiter and are
        // held back.
        auto at = buffer_.find(delimiter_);
        // Bytes that cannot be part of a delimiter are content for sure.
        std::size_t sure = at != std::string::npos               ? at
                           : buffer_.size() >= delimiter_.size() ? buffer_.size() - delimiter_.size() + 1
                                                                 : 0;
        if (sure > 0) {
            // `max` must be above 0, since a count of 0 means the end of the part. A count below
            // `max` does not: callers read on until they get 0.
            std::size_t n = std::min(sure, max);
            out.append(buffer_, 0, n);
            buffer_.erase(0, n);
            co_return n;
        }
        if (at == 0) {
            state_ = State::between_parts;
            co_return 0;
        }
        auto more = co_await fill();
        if (!more) co_return std::unexpected(std::move(more.error()));
        if (!*more) co_return std::unexpected(parse_error());
    }
}

Task<std::expected<std::optional<std::string>, Response>> MultipartReader::read_all(std::size_t limit) {
    std::string content;
    for (;;) {
        // Asking for one byte past the limit shows that a part is too long without reading the
        // rest: with a limit of 10, an 11th byte settles it. The loop goes on only while the size
        // is within the limit, so at least 1 is asked for.
        auto n = co_await read(content, limit + 1 - content.size());
        if (!n) co_return std::unexpected(std::move(n.error()));
        if (content.size() > limit) co_return std::optional<std::string>{};
        if (*n == 0) co_return std::optional<std::string>{std::move(content)};
    }
}

Task<std::expected<std::optional<MultipartPart>, Response>> MultipartReader::next_part() {
    if (state_ == State::done) co_return std::optional<MultipartPart>{};
    if (state_ == State::content) {
        std::string skipped;
        for (;;) {
            // Emptied on every round, so skipping a long part holds one chunk at most.
            skipped.clear();
            auto n = co_await read(skipped, read_chunk);
            if (!n) co_return std::unexpected(std::move(n.error()));
            if (*n == 0) break;
        }
    }
    if (state_ == State::preamble) {
        for (;;) {
            auto at = buffer_.find(delimiter_);
            if (at != std::string::npos) {
                buffer_.erase(0, at);
                break;
            }
            // The tail is kept because a delimiter may be split between two reads; everything
            // before it is preamble and is dropped.
            if (buffer_.size() > delimiter_.size()) buffer_.erase(0, buffer_.size() - delimiter_.size());
            auto more = co_await fill();
            if (!more) co_return std::unexpected(std::move(more.error()));
            if (!*more) co_return std::unexpected(parse_error());
        }
    }
    // On each path to here the buffer begins with a delimiter, as read_head requires.
    co_return co_await read_head();
}

// At a delimiter: the closing one ends the body, any other opens a part's head.
Task<std::expected<std::optional<MultipartPart>, Response>> MultipartReader::read_head() {
    for (;;) {
        // Taken anew on each pass, because fill may move the buffer's storage and leave an older
        // view dangling.
        std::string_view rest = std::string_view(buffer_).substr(delimiter_.size());
        if (rest.starts_with("--")) {
            state_ = State::done;
            co_return std::optional<MultipartPart>{};
        }
        auto line_end = rest.find("\r\n");
        if (line_end != std::string_view::npos) {
            // Only blanks may follow the boundary. With the boundary abc, a line "--abcd" also
            // matches the delimiter and is rejected here for its d.
            if (!util::trim_blanks(rest.substr(0, line_end)).empty()) co_return std::unexpected(parse_error());
            auto head_end = rest.find("\r\n\r\n", line_end);
            // A part without any header line has its blank line right after the delimiter's.
            if (rest.substr(line_end, 4) == "\r\n\r\n") co_return std::unexpected(parse_error());
            if (head_end != std::string_view::npos) {
                auto part = parse_part_head(rest.substr(line_end + 2, head_end - line_end - 2));
                if (!part) co_return std::unexpected(parse_error());
                // Erased only after parsing, since the head is a view into this buffer; the part
                // owns its strings. The 4 is the CRLF CRLF that ends the head, so the content now
                // comes first.
                buffer_.erase(0, delimiter_.size() + head_end + 4);
                state_ = State::content;
                co_return std::optional<MultipartPart>{std::move(*part)};
            }
        }
        // Reached only while the head is incomplete.
        if (buffer_.size() > delimiter_.size() + max_head_bytes) co_return std::unexpected(parse_error());
        auto more = co_await fill();
        if (!more) co_return std::unexpected(std::move(more.error()));
        if (!*more) co_return std::unexpected(parse_error());
    }
}

}  // namespace kestrova::http

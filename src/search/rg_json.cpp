/*
 * Recognises the match records in rg's JSON lines, either by a full parse that builds a
 * SearchMatch or by a quick scan of the layout that tells only the kind. The two have to agree:
 * the scan may answer match or not_match only where the full parse would come to the same result,
 * and leaves other lines as unsure. A change to what the parser accepts therefore concerns the
 * scan too.
 */
#include "search/rg_json.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace kestrova::search {

namespace {

using json = nlohmann::json;

// Each character adds 6 bits and each full 8 bits leave as a byte. "TWE=" has the values 19, 22
// and 4: after two characters 12 bits are held and 'M' comes out, after the third 10 bits and 'a'
// comes out; the last 2 bits are dropped. A character outside the alphabet fails the whole text.
std::optional<std::string> decode_base64(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        int v = value(c);
        if (v < 0) return std::nullopt;
        // Old bits are never cleared: they shift out at the top, and at most the low 12 bits are
        // still needed.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// rg's "arbitrary data" object: {"text": ...} or, for non-UTF-8, {"bytes": base64}.
std::optional<std::string> data_text(const json& object, const char* key, bool accept_bytes) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return std::nullopt;
    if (auto text = it->find("text"); text != it->end()) {
        // A "text" that is not a string fails at once; "bytes" is not tried in its place.
        if (!text->is_string()) return std::nullopt;
        return text->get<std::string>();
    }
    if (!accept_bytes) return std::nullopt;
    auto bytes = it->find("bytes");
    if (bytes == it->end() || !bytes->is_string()) return std::nullopt;
    auto raw = decode_base64(bytes->get_ref<const std::string&>());
    if (!raw) return std::nullopt;
    return utf8::to_lossy(*raw);
}

// For "a\r\n\n", strip_line_feeds leaves "a\r" and strip_line_break leaves "a\r\n".
void strip_line_end(std::string& text, LineEnd mode) {
    if (mode == LineEnd::strip_line_feeds) {
        while (text.ends_with('\n')) text.pop_back();
        return;
    }
    if (text.ends_with('\n')) {
        text.pop_back();
        if (text.ends_with('\r')) text.pop_back();
    }
}

// A necessary sign, not proof: a path named "match" puts the same text into other records. Quotes
// inside a JSON string are escaped, so matched source text containing "match" does not produce it.
constexpr std::string_view match_key = "\"match\"";

// The end of the JSON string whose text starts at `at`: the index just past its
// closing quote (the first one not escaped by an odd run of backslashes), or npos.
std::size_t string_end(std::string_view line, std::size_t at) {
    // In a\"b" the first quote follows one backslash and is skipped, the second closes. In a\\"
    // the two backslashes are an escaped backslash, so the quote closes.
    for (std::size_t quote = line.find('"', at); quote != std::string_view::npos; quote = line.find('"', quote + 1)) {
        std::size_t backslashes = 0;
        while (quote - backslashes > at && line[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
    }
    return std::string_view::npos;
}

// Steps over `expected` at `at`; false when the line holds something else there.
bool step(std::string_view line, std::size_t& at, std::string_view expected) {
    // On failure the position stays where it was; a position of npos fails before substr could
    // throw on it.
    if (at == std::string_view::npos || line.substr(at, expected.size()) != expected) return false;
    at += expected.size();
    return true;
}

bool step_string(std::string_view line, std::size_t& at) {
    at = string_end(line, at);
    return at != std::string_view::npos;
}

// A line number as parse_rg_json_line takes it: digits within 32 bits.
bool step_line_number(std::string_view line, std::size_t& at) {
    std::uint64_t value = 0;
    const std::size_t start = at;
    // Stops after 11 digits, enough to see that a number is too long while the value still fits 64
    // bits. A leading zero is refused below because JSON does not allow it: "0" passes, "012" does
    // not.
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - start <= 10)
        value = value * 10 + static_cast<std::uint64_t>(line[at++] - '0');
    const std::size_t digits = at - start;
    return digits > 0 && digits <= 10 && (digits == 1 || line[start] != '0') &&
           value <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

QuickKind quick_kind(std::string_view line) {
    if (line.find(match_key) == std::string_view::npos) return QuickKind::not_match;
    // rg writes a match record as
    // {"type":"match","data":{"path":{"text":..},"lines":{"text":..},"line_number":N,..,"submatches":[..]}}
    std::size_t at = 0;
    // The steps share one position, and the first that fails ends the chain. A path given as
    // "bytes" fails the first step and so becomes unsure.
    const bool in_layout = step(line, at, R"({"type":"match","data":{"path":{"text":")") && step_string(line, at) &&
                           step(line, at, R"(},"lines":{"text":")") && step_string(line, at) &&
                           step(line, at, R"(},"line_number":)") && step_line_number(line, at) && step(line, at, ",") &&
                           line.ends_with("]}}");
    return in_layout ? QuickKind::match : QuickKind::unsure;
}

std::optional<SearchMatch> parse_rg_json_line(std::string_view line, const JsonLineContext& context) {
    // Cheap test first: most lines of a large search are not matches.
    if (line.find(match_key) == std::string_view::npos) return std::nullopt;
    // With false as the last argument malformed JSON gives a discarded value instead of an
    // exception.
    json record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) return std::nullopt;
    auto type = record.find("type");
    if (type == record.end() || !type->is_string() || type->get_ref<const std::string&>() != "match") {
        return std::nullopt;
    }
    auto data = record.find("data");
    if (data == record.end() || !data->is_object()) return std::nullopt;

    auto path = data_text(*data, "path", context.accept_bytes);
    auto text = data_text(*data, "lines", context.accept_bytes);
    auto number = data->find("line_number");
    // A null, negative or fractional line number drops the record.
    if (!path || !text || number == data->end() || !number->is_number_unsigned()) return std::nullopt;
    auto line_number = number->get<std::uint64_t>();
    if (line_number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    // Done before the cut to match_text_chars, so the line end takes up none of the allowed
    // characters.
    strip_line_end(*text, context.line_end);
    SearchMatch match;
    match.path = normalise_match_path(*path, context.search_dir_text, context.request_path);
    match.line = static_cast<std::uint32_t>(line_number);
    match.text = std::string(utf8::truncate_chars(*text, match_text_chars));
    return match;
}

}  // namespace kestrova::search

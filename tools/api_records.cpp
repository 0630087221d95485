/*
 * Builds Markdown sections on route bodies, socket messages and records by matching regular
 * expressions against the C++ source text. All sources are read first, with comments blanked, and
 * every record, enum and struct goes into one Index; handlers and route registrations are
 * collected next. Each given route is then joined to its registration by method and pattern, to a
 * handler by name, and to records by the types the handler's body mentions. The Index must be
 * complete before the first lookup, because the later steps keep pointers into its record list.
 * Records found on the way gather in a shared set, which grows while their tables are written
 * until no new one turns up.
 */
#include "api_records.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace kestrova::tools {

namespace fs = std::filesystem;

namespace {

struct Source {
    fs::path path;     // relative to the source root
    std::string text;  // comments blanked out, string literals kept
};

// Blanks comments so that code in them is never read; literals stay whole.
std::string without_comments(const std::string& in) {
    std::string out = in;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "R\"") == 0) {
            auto open = out.find('(', i);
            if (open == std::string::npos) break;
            auto close = out.find(")" + out.substr(i + 2, open - i - 2) + "\"", open);
            if (close == std::string::npos) break;
            i = close;
        } else if (out[i] == '"' || out[i] == '\'') {
            char quote = out[i];
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal.
            for (++i; i < out.size() && out[i] != quote; ++i)
                if (out[i] == '\\') ++i;
        } else if (out.compare(i, 2, "//") == 0) {
            for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            auto end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; ++i)
                if (out[i] != '\n') out[i] = ' ';
            // The outer loop steps forward once more. Without this the character right after the
            // comment would be missed, for instance a quote that opens a literal.
            --i;
        }
    }
    return out;
}

// Paths are stored relative to the root, as in src/a/b.cpp, and serve later to match a record with
// its struct and a handler with its registration. The iterator throws if the root has no src
// directory.
std::vector<Source> read_sources(const fs::path& root) {
    std::vector<Source> sources;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sources.push_back({fs::relative(entry.path(), root), without_comments(text.str())});
    }
    // Directory order differs between machines; the document must not.
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
    return sources;
}

// The text between the bracket at `open` and its partner.
std::optional<std::string> enclosed(const std::string& text, std::size_t open) {
    const char opening = text[open];
    const char closing = opening == '{' ? '}' : opening == '(' ? ')' : '>';
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            continue;
        }
        if (text[i] == opening) ++depth;
        if (text[i] == closing && --depth == 0) return text.substr(open + 1, i - open - 1);
    }
    return std::nullopt;
}

// A match of a scan over a whole source: where it ends and its groups.
struct Found {
    std::size_t end;  // one past the match
    std::smatch groups;
};

// The matches of `pattern` in `text` in order, as a scan of the whole text
// finds them, tried only where one of `starts` (the texts that begin its
// matches) occurs: std::regex tries every position, which over the source tree
// took the tool most of a minute.
std::vector<Found> scan(const std::string& text, std::initializer_list<std::string_view> starts,
                        const std::regex& pattern) {
    std::vector<std::size_t> candidates;
    for (const auto start : starts)
        for (auto at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
            candidates.push_back(at);
    // The candidates were gathered one start text at a time, so they need sorting to give the
    // matches in text order.
    std::sort(candidates.begin(), candidates.end());
    std::vector<Found> found;
    std::size_t resume = 0;  // matches do not overlap
    for (const std::size_t at : candidates) {
        // With `Task<http::Response> f(` both "Task<" and the inner "Response" are candidates. The
        // first match runs past the second candidate, so the handler is found once.
        if (at < resume) continue;
        auto flags = std::regex_constants::match_continuous;
        // Lets \b look at the character before the candidate. Without it the start would count as
        // a word boundary, and the "struct" inside "mystruct" would match.
        if (at > 0) flags |= std::regex_constants::match_prev_avail;
        std::smatch m;
        if (!std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), m, pattern, flags)) continue;
        resume = at + static_cast<std::size_t>(m.length(0));
        found.push_back({resume, std::move(m)});
    }
    return found;
}

// The cast is needed because isalnum is undefined for negative values, which a plain char can
// hold.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `word` occurs in `text` as a word of its own.
bool mentions_word(const std::string& text, const std::string& word) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t after = at + word.size();
        if ((at == 0 || !is_word_char(text[at - 1])) && (after == text.size() || !is_word_char(text[after])))
            return true;
    }
    return false;
}

// "settings::WriteFileBody" gives "WriteFileBody"; a name without a qualifier comes back
// unchanged. Short names are the keys of the enum and struct maps.
std::string last_name(const std::string& qualified) {
    auto colon = qualified.rfind("::");
    return colon == std::string::npos ? qualified : qualified.substr(colon + 2);
}

// Turns each run of white space into one space and drops it at both ends, so " a \n b " becomes "a
// b". The patterns and comparisons applied to single types and statements rely on this form.
std::string squeeze(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Splits at the commas outside any bracket.
std::vector<std::string> top_level_parts(const std::string& text) {
    std::vector<std::string> parts(1);
    int depth = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == '(' || c == '{' || c == '<' || c == '[')) ++depth;
        if (!quoted && (c == ')' || c == '}' || c == '>' || c == ']')) --depth;
        if (!quoted && depth == 0 && c == ',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    for (auto& p : parts) p = squeeze(p);
    return parts;
}

// One `field(...)` entry of a schema. `key` is the name in the JSON and `member` the C++ member it
// fills, which is looked up among the struct's members to find the type.
struct Field {
    std::string key;
    std::string member;
    bool required = false;
    bool secret = false;
};

struct Record {
    std::string cpp_name;  // as the declaration names it, e.g. "settings::WriteFileBody"
    std::vector<Field> fields;
    std::vector<std::string> tags;  // a message whose kind a key names: its kinds
    std::string tag_key;
    fs::path file;
};

struct Member {
    // As written in the struct, with white space squeezed; doc_type turns it into the document's
    // wording.
    std::string type;
    std::string literal_default;  // a text the member starts as, if any
};

// Everything the scans learn about types. record_named hands out pointers into `records`, so
// nothing may be added to that vector once lookups have begun.
struct Index {
    std::vector<Record> records;
    std::map<std::string, std::vector<std::string>> enums;  // short name -> texts
    // Short name -> the structs of that name, each with its file and members.
    std::map<std::string, std::vector<std::pair<fs::path, std::map<std::string, Member>>>> structs;

    // The members of the struct a record declares: the one in the declaration's
    // file when names repeat.
    const std::map<std::string, Member>* members_of(const Record& r) const {
        auto it = structs.find(last_name(r.cpp_name));
        if (it == structs.end()) return nullptr;
        for (const auto& [file, members] : it->second)
            if (file == r.file) return &members;
        // With no struct in the record's own file, a lone struct of that name is accepted, as when
        // a header defines the struct and another file declares its schema. Several candidates
        // give null rather than a guess.
        return it->second.size() == 1 ? &it->second.front().second : nullptr;
    }

    const Record* record_named(const std::string& cpp) const {
        const Record* found = nullptr;
        for (const auto& r : records) {
            if (last_name(r.cpp_name) != last_name(cpp)) continue;
            // A name may leave out leading namespaces: `settings::Body` finds a record declared as
            // `app::settings::Body`. Failing that, a sole record with the same short name is
            // taken.
            if (r.cpp_name == cpp || r.cpp_name.ends_with("::" + cpp)) return &r;
            if (found) return nullptr;  // two records of that name, and the text says not which
            found = &r;
        }
        return found;
    }
};

// Reads the schema specialisations of one source. From `field("text", &Sample::text)` the pattern
// takes the key "text" and the member `text`; whatever follows the member up to the bracket is
// kept as options.
void read_records(const Source& s, Index& index) {
    static const std::regex schema(
        R"re(struct\s+(?:record::)?(Schema|TaggedSchema|EnumSchema)\s*<\s*([\w:]+)\s*>\s*\{)re");
    static const std::regex field(R"re(field\(\s*"([^"]*)"\s*,\s*&([\w:]+)::(\w+)([^)]*)\))re");
    static const std::regex text(R"re("([^"]*)")re");
    static const std::regex tag_key(R"re(tag_key\s*=\s*"([^"]*)")re");
    static const std::regex tags(R"re(\btags\s*=\s*\{([^}]*)\})re");
    // A default-constructed iterator marks the end for every regex iterator, so this one serves
    // all the loops below.
    const std::sregex_iterator end;
    for (const auto& [after, head] : scan(s.text, {"struct"}, schema)) {
        // The match ends with the opening brace, so `after - 1` is its position. A body that never
        // closes is skipped.
        auto body = enclosed(s.text, after - 1);
        if (!body) continue;
        const std::string kind = head[1], cpp = head[2];
        if (kind == "EnumSchema") {
            auto& names = index.enums[last_name(cpp)];
            for (std::sregex_iterator t(body->begin(), body->end(), text); t != end; ++t) names.push_back((*t)[1]);
            continue;
        }
        Record r{cpp, {}, {}, {}, s.path};
        std::smatch m;
        if (kind == "TaggedSchema") {
            if (std::regex_search(*body, m, tag_key)) r.tag_key = m[1];
            if (std::regex_search(*body, m, tags)) {
                // The iterators and their matches point into the string they walk, so the list
                // needs a named copy that outlives the loop.
                const std::string list = m[1];
                for (std::sregex_iterator t(list.begin(), list.end(), text); t != end; ++t) r.tags.push_back((*t)[1]);
            }
        }
        for (std::sregex_iterator f(body->begin(), body->end(), field); f != end; ++f) {
            const std::string options = (*f)[4];
            r.fields.push_back({(*f)[1], (*f)[3], options.find("required") != std::string::npos,
                                options.find("secret") != std::string::npos});
        }
        index.records.push_back(std::move(r));
    }
}

// The data members of every struct, by the struct's short name.
void read_structs(const Source& s, Index& index) {
    static const std::regex head(R"re(\bstruct\s+(\w+)\s*(?::[^{;]*)?\{)re");
    static const std::regex member(R"re(^(?:mutable\s+)?([\w:<>, \*]+?)\s+(\w+)\s*(?:=\s*(.*)|\{.*\})?$)re");
    static const std::regex literal(R"re(^"([^"]*)"$)re");
    for (const auto& [after, name] : scan(s.text, {"struct"}, head)) {
        auto body = enclosed(s.text, after - 1);
        if (!body) continue;
        // Structs of one short name each get their own entry, which members_of later tells apart
        // by file.
        auto& members = index.structs[name[1]].emplace_back(s.path, std::map<std::string, Member>{}).second;
        // Statements at the struct's own depth; nested bodies are skipped.
        std::string statement;
        int depth = 0;
        for (char c : *body) {
            if (c == '{' || c == '(') ++depth;
            if (c == '}' || c == ')') --depth;
            if (depth == 0 && (c == ';' || c == '}')) {
                std::string line = squeeze(statement + (c == '}' ? "}" : ""));
                statement.clear();
                if (c == '}') continue;
                std::smatch m;
                if (line.find("static ") == 0 || line.find("using ") == 0) continue;
                if (!std::regex_match(line, m, member)) continue;
                if (line.find('(') != std::string::npos && line.find('=') == std::string::npos) continue;
                // For `std::string type = "chat";` the groups are `std::string`, `type` and
                // `"chat"`, and the literal default becomes chat. Any other initialiser leaves the
                // default empty. socket_kinds reads message kinds from this value.
                Member found{squeeze(m[1]), {}};
                std::smatch l;
                const std::string initial = squeeze(m[3]);
                if (std::regex_match(initial, l, literal)) found.literal_default = l[1];
                members.try_emplace(m[2], found);
                continue;
            }
            statement += c;
        }
    }
}

// Headings are linked by their lower-case form, as Markdown renderers name them.
std::string anchor(const std::string& name) {
    std::string out;
    for (char c : name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A record is headed by its C++ name: the names it reads under may repeat.
std::string heading(const Record& r) { return last_name(r.cpp_name); }

// A null record gives an empty text, which leaves the table cell blank for a route without a known
// body.
std::string link(const Record* r) { return r ? "[" + heading(*r) + "](#" + anchor(heading(*r)) + ")" : ""; }

// A member's type as the document says it.
std::string doc_type(std::string cpp, const Index& index, std::set<const Record*>& reached) {
    cpp = squeeze(cpp);
    auto inner = [&](const std::string& prefix) -> std::optional<std::string> {
        if (!cpp.starts_with(prefix + "<") || !cpp.ends_with(">")) return std::nullopt;
        return cpp.substr(prefix.size() + 1, cpp.size() - prefix.size() - 2);
    };
    for (const char* p : {"std::optional", "record::Tristate", "Tristate"})
        if (auto t = inner(p)) return doc_type(*t, index, reached) + " or null";
    if (auto t = inner("std::vector")) return "array of " + doc_type(*t, index, reached);
    for (const char* p : {"std::map", "record::OrderedMap", "OrderedMap", "std::unordered_map"})
        if (auto t = inner(p)) {
            // Only the value type is described. `std::map<std::string, int>` splits into two parts
            // and gives "object of integer"; `OrderedMap<bool>` has one part, which is the value
            // itself.
            auto parts = top_level_parts(*t);
            return "object of " + doc_type(parts.size() > 1 ? parts[1] : *t, index, reached);
        }
    if (cpp == "std::string" || cpp == "std::filesystem::path") return "text";
    if (cpp == "bool") return "boolean";
    if (cpp == "double" || cpp == "float") return "number";
    static const std::regex integer(R"re((std::)?(u?int(8|16|32|64)_t|size_t|int|unsigned|long|short|long long))re");
    if (std::regex_match(cpp, integer)) return "integer";
    if (cpp.find("RawJson") != std::string::npos || cpp.find("json") != std::string::npos) return "any JSON";
    if (auto e = index.enums.find(last_name(cpp)); e != index.enums.end()) {
        std::string out = "one of";
        for (std::size_t i = 0; i < e->second.size(); ++i) out += (i ? ", \"" : " \"") + e->second[i] + "\"";
        return out;
    }
    if (const Record* r = index.record_named(cpp)) {
        reached.insert(r);
        return link(r);
    }
    return "`" + cpp + "`";
}

struct Handler {
    fs::path file;
    std::string body;
};

// Route handlers and their helpers by name: `Task<http::Response> name(...) { ... }`
// or the same returning the response at once.
std::multimap<std::string, Handler> read_handlers(const std::vector<Source>& sources) {
    static const std::regex head(R"re(\b(?:Task<\s*(?:http::)?Response\s*>|(?:http::)?Response)\s+(\w+)\s*\()re");
    std::multimap<std::string, Handler> handlers;
    for (const auto& s : sources) {
        if (s.path.extension() != ".cpp") continue;
        for (const auto& [after, name] : scan(s.text, {"Task<", "Response"}, head)) {
            auto params_at = after - 1;
            auto params = enclosed(s.text, params_at);
            if (!params) continue;
            // The size plus 2 steps over both round brackets: for "(a, b) {" at position p the
            // parameters have 4 characters and the search starts at p + 6. If the next character
            // that is not blank is no brace, as with a declaration ending in a semicolon, there is
            // no body to read.
            auto brace = s.text.find_first_not_of(" \t\n", params_at + params->size() + 2);
            if (brace == std::string::npos || s.text[brace] != '{') continue;
            if (auto body = enclosed(s.text, brace)) handlers.emplace(name[1], Handler{s.path, *body});
        }
    }
    return handlers;
}

// `method` is the HTTP name or "*" for any, and `handler` is a short name without namespaces, the
// form read_handlers uses as its key.
struct Registration {
    std::string method, pattern, handler;
    fs::path file;
};

// `r.route(<path>).get(wrap(handler))...;` where <path> joins literals and
// local text constants.
std::vector<Registration> read_registrations(const std::vector<Source>& sources) {
    static const std::regex constant(R"re((?:std::string|auto|std::string_view)\s+(\w+)\s*=\s*([^;]+);)re");
    static const std::regex route(R"re(\.route\()re");
    static const std::regex call(R"re(^\s*\.\s*(get|post|put|patch|del|any)\s*\()re");
    static const std::regex literal(R"re(^"([^"]*)"$)re");
    static const std::regex handler_name(R"re(([\w:]+)\s*\)*\s*$)re");
    const std::map<std::string, std::string> methods = {{"get", "GET"},     {"post", "POST"},  {"put", "PUT"},
                                                        {"patch", "PATCH"}, {"del", "DELETE"}, {"any", "*"}};
    std::vector<Registration> out;
    for (const auto& s : sources) {
        std::map<std::string, std::string> constants;
        // Resolves a path expression part by part: with `base` known as "/api", `base + "/files"`
        // gives "/api/files". One unknown part makes the whole expression unknown, since a partial
        // path would match the wrong route or none.
        auto value_of = [&](const std::string& expr) -> std::optional<std::string> {
            std::string value;
            std::stringstream parts(expr);
            for (std::string part; std::getline(parts, part, '+');) {
                part = squeeze(part);
                std::smatch m;
                if (std::regex_match(part, m, literal))
                    value += m[1];
                else if (auto c = constants.find(part); c != constants.end())
                    value += c->second;
                else
                    return std::nullopt;
            }
            return value;
        };
        // Definitions are taken in text order, so a constant may build on earlier ones. Those that
        // do not resolve to text are left out.
        for (const auto& definition : scan(s.text, {"std::string", "auto"}, constant))
            if (auto v = value_of(definition.groups[2])) constants[definition.groups[1]] = *v;
        for (const auto& registration : scan(s.text, {".route("}, route)) {
            auto open = registration.end - 1;
            auto path_expr = enclosed(s.text, open);
            if (!path_expr) continue;
            auto pattern = value_of(*path_expr);
            if (!pattern) continue;
            std::size_t at = open + path_expr->size() + 2;
            std::smatch m;
            std::string rest;
            // Follows a chain such as `.get(wrap(a)).post(wrap(b))` one call at a time. The 200
            // characters need to hold only the start of a call, as the arguments are read from the
            // full text. `rest` has to be a named string because the groups of `m` point into it.
            while ((rest = s.text.substr(at, 200), std::regex_search(rest, m, call))) {
                auto args_at = at + static_cast<std::size_t>(m.length(0)) - 1;
                auto args = enclosed(s.text, args_at);
                if (!args) break;
                const std::string wrapped = top_level_parts(*args)[0];
                std::smatch h;
                // A square bracket marks a lambda, which has no name to look up, so that call is
                // passed over. Otherwise the last name before the closing brackets is taken:
                // `wrap(files::list)` gives `files::list`, stored as `list`.
                if (wrapped.find('[') == std::string::npos && std::regex_search(wrapped, h, handler_name))
                    out.push_back({methods.at(m[1]), *pattern, last_name(h[1]), s.path});
                at = args_at + args->size() + 2;
            }
        }
    }
    return out;
}

// The handler a registration names: the definitions of that name beside it
// (an overload may hand over to another), else the only one anywhere.
std::optional<Handler> handler_of(const Registration& reg, const std::multimap<std::string, Handler>& handlers) {
    auto [first, last] = handlers.equal_range(reg.handler);
    std::optional<Handler> beside;
    for (auto it = first; it != last; ++it) {
        if (it->second.file.parent_path() != reg.file.parent_path()) continue;
        if (!beside) beside = Handler{it->second.file, ""};
        beside->body += it->second.body + "\n";
    }
    if (beside) return beside;
    if (std::distance(first, last) == 1) return first->second;
    return std::nullopt;
}

struct RouteRecords {
    const Record* body = nullptr;
    std::vector<const Record*> answers;  // in the order the handler names them
};

// Finds records by the way a handler's text mentions them: the first `json_body<T>` gives the
// body, and calls to the answer functions give the answers. `json_answer(404, Refusal{...})` names
// its type directly, while `json_answer(200, out)` needs the type of `out` looked up.
RouteRecords records_of(const Handler& h, const Index& index) {
    static const std::regex body(R"re(json_body<\s*([\w:]+)\s*>)re");
    static const std::regex direct(
        R"re((?:to_json_text|record_answer|json_answer)\((?:\s*\d+\s*,)?\s*([\w:]+)\s*\{)re");
    static const std::regex named(R"re((?:to_json_text|record_answer|json_answer)\((?:\s*\d+\s*,)?\s*(\w+)\s*\))re");
    RouteRecords out;
    std::smatch m;
    if (std::regex_search(h.body, m, body)) out.body = index.record_named(m[1]);
    auto add = [&](const Record* r) {
        // Drops names that are not records and repeats of one already listed, so `answers` holds
        // no null and each record once.
        if (r && std::find(out.answers.begin(), out.answers.end(), r) == out.answers.end()) out.answers.push_back(r);
    };
    // Answers written as `T{...}`, or from a variable: its declared type or the type it is made from.
    std::vector<std::pair<std::size_t, const Record*>> found;
    for (std::sregex_iterator it(h.body.begin(), h.body.end(), direct), end; it != end; ++it)
        found.emplace_back(it->position(0), index.record_named((*it)[1]));
    for (std::sregex_iterator it(h.body.begin(), h.body.end(), named), end; it != end; ++it) {
        const std::string var = (*it)[1];
        // The name consists of word characters only, so it can go into a pattern without escaping.
        const std::regex declared(R"re(([\w:]+)\s+)re" + var + R"re(\s*[{=;(])re");
        const std::regex made(R"re(auto\s+)re" + var + R"re(\s*=\s*([\w:]+)\s*[{(])re");
        std::smatch d;
        // The `auto` form is tried first: for `auto out = Listing{...}` the other pattern would
        // take `auto` itself as the type.
        if (std::regex_search(h.body, d, made) || std::regex_search(h.body, d, declared))
            found.emplace_back(it->position(0), index.record_named(d[1]));
    }
    // Direct and named answers come from two separate passes, so sorting by position restores the
    // order of the handler's text.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, r] : found) add(r);
    return out;
}

std::string links(const std::vector<const Record*>& records) {
    std::string out;
    for (const Record* r : records) out += (out.empty() ? "" : ", ") + link(r);
    return out;
}

std::string quoted_list(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "\"" : ", \"") + t + "\"";
    return out;
}

// The files that make up a socket: its handler's file and, beside it, the
// files named for the socket or its messages.
bool socket_file(const fs::path& file, const fs::path& handler_file) {
    if (file == handler_file) return true;
    if (file.parent_path() != handler_file.parent_path()) return false;
    const std::string stem = file.stem().string();
    return stem.find("socket") != std::string::npos || stem.find("message") != std::string::npos;
}

// The kinds of messages a socket reads (a record whose key names its kind)
// and writes (records whose `type` starts as a fixed text), from the records
// its files name.
std::string socket_kinds(const fs::path& handler_file, const std::vector<Source>& sources, const Index& index) {
    std::vector<const Source*> files;
    for (const auto& s : sources)
        if (socket_file(s.path, handler_file)) files.push_back(&s);
    std::vector<std::string> reads, writes;
    for (const auto& r : index.records) {
        const std::string name = last_name(r.cpp_name);
        if (std::none_of(files.begin(), files.end(), [&](const Source* s) { return mentions_word(s->text, name); }))
            continue;
        // Taken before the members are looked up, so a tagged record without an indexed struct
        // still contributes its kinds.
        if (!r.tags.empty()) reads.insert(reads.end(), r.tags.begin(), r.tags.end());
        const auto* members = index.members_of(r);
        if (!members) continue;
        if (auto type = members->find("type"); type != members->end() && !type->second.literal_default.empty())
            writes.push_back(type->second.literal_default);
    }
    if (reads.empty() && writes.empty())
        return "its messages are not declared as records (`" + handler_file.string() + "`)";
    std::string out;
    if (!reads.empty()) out += "the client sends " + quoted_list(reads);
    if (!writes.empty()) out += std::string(out.empty() ? "" : "; ") + "the server sends " + quoted_list(writes);
    return out;
}

// Appends one record's section to `out`. A tagged record gets a sentence listing its kinds and no
// table. Otherwise each field is a row, and doc_type may add further records to `reached`, so the
// caller has to check that set again afterwards.
void record_table(std::string& out, const Record& r, const Index& index, std::set<const Record*>& reached) {
    out += "### " + heading(r) + "\n\n";
    if (!r.tags.empty()) {
        out += "One message; its key `" + r.tag_key + "` names the kind:";
        for (std::size_t i = 0; i < r.tags.size(); ++i) out += (i ? ", \"" : " \"") + r.tags[i] + "\"";
        out += ".\n\n";
        return;
    }
    const auto* members = index.members_of(r);
    out += "| Key | Type | |\n|---|---|---|\n";
    for (const auto& f : r.fields) {
        // Stays when the struct is not found or has no member of that name, so the key is still
        // listed.
        std::string type = "?";
        if (members)
            if (auto m = members->find(f.member); m != members->end()) type = doc_type(m->second.type, index, reached);
        std::string note = f.required ? "required" : "";
        if (f.secret) note += std::string(note.empty() ? "" : ", ") + "never answered";
        out += "| `" + f.key + "` | " + type + " | " + note + " |\n";
    }
    out += "\n";
}

}  // namespace

std::string records_sections(const fs::path& source_root, const std::vector<http::RouteEntry>& routes) {
    const auto sources = read_sources(source_root);
    Index index;
    // Both kinds of declaration are read from all files before anything is looked up, since a
    // schema and its struct may stand in different files.
    for (const auto& s : sources) {
        read_records(s, index);
        read_structs(s, index);
    }
    const auto handlers = read_handlers(sources);
    const auto registrations = read_registrations(sources);

    std::string out =
        "## Bodies and answers\n"
        "\n"
        "The records a route reads as its JSON body and those it answers with (on\n"
        "success or refusal), where its handler names them; their fields follow under\n"
        "Records.\n"
        "\n"
        "| Method | Path | Body | Answer |\n"
        "|---|---|---|---|\n";
    // Ordered by address, which can differ between runs, so it must not decide the order of the
    // output. It holds no null, which the table loop relies on.
    std::set<const Record*> reached;
    std::string sockets;
    for (const auto& route : routes) {
        for (const auto& reg : registrations) {
            // The pattern must equal the route's text exactly. Each way out of the body below is a
            // break, so the first registration that fits decides and a route gets at most one row.
            if (reg.method != route.method || reg.pattern != route.pattern) continue;
            const auto h = handler_of(reg, handlers);
            if (!h) break;
            // A socket route is listed in its own section and may still get a row here if its
            // handler also names records.
            if (h->body.find("websocket_upgrade") != std::string::npos)
                sockets += "- `" + route.pattern + "`: " + socket_kinds(h->file, sources, index) + ".\n";
            auto found = records_of(*h, index);
            if (!found.body && found.answers.empty()) break;
            if (found.body) reached.insert(found.body);
            reached.insert(found.answers.begin(), found.answers.end());
            out += "| " + (route.method == "*" ? std::string("any") : route.method) + " | `" + route.pattern + "` | " +
                   link(found.body) + " | " + links(found.answers) + " |\n";
            break;
        }
    }
    out +=
        "\n"
        "## WebSocket messages\n"
        "\n"
        "The kinds of message each socket reads and writes whose records declare them\n"
        "(a JSON object whose key \"type\" names its kind); a socket may send other JSON\n"
        "as well, as its module says.\n"
        "\n" +
        sockets;
    out +=
        "\n"
        "## Records\n"
        "\n"
        "Keys as the JSON has them. A required key must be present in a body; any\n"
        "other may be left out and takes its default. \"or null\" marks a value that\n"
        "may be null or absent.\n"
        "\n";
    // Records reached through fields are listed too, each once, by name.
    std::set<const Record*> written;
    std::map<std::string, std::string> tables;
    // Repeats until every reached record is written. If A has a field of type B, the first pass
    // writes A and adds B, leaving one written of two reached, and the second pass writes B.
    // Records that refer to each other do not loop, since each is written once.
    while (written.size() < reached.size()) {
        // Walks a copy because record_table adds to `reached` during the pass; records found now
        // wait for the next one.
        for (const Record* r : std::vector<const Record*>(reached.begin(), reached.end())) {
            if (!written.insert(r).second) continue;
            std::string table;
            record_table(table, *r, index, reached);
            // The key sorts by heading first and then by the full C++ name, so records that share
            // a short name both keep their tables and the order does not depend on addresses.
            tables.emplace(heading(*r) + "\n" + r->cpp_name, table);
        }
    }
    for (const auto& [name, table] : tables) out += table;
    return out;
}

}  // namespace kestrova::tools

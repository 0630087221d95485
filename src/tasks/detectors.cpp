/*
 * Finds runnable tasks in one project file at a time: package.json scripts, Deno tasks, Makefile
 * targets, a Python main block or a Rust main function. Each reader loads the file, looks for its
 * pattern with small line or JSON scans, and answers a name, a ready shell command and a line
 * number counted from 1. A file that cannot be read or does not match gives an empty list, not an
 * error. Names and paths taken from files go through shell_word before they enter a command,
 * except where the pattern already limits their characters.
 */
#include "tasks/detectors.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "files/regular_file.hpp"
#include "files/resolve.hpp"
#include "platform/paths.hpp"
#include "record/document.hpp"
#include "util/text_lines.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::tasks {

namespace fs = std::filesystem;

namespace {

// Skips characters with the White_Space property from `i`; how many were skipped.
std::size_t skip_space(std::string_view s, std::size_t& i) {
    std::size_t from = i;
    while (i < s.size())
        if (std::size_t n = text::white_space_length(s, i))
            i += n;
        else
            break;
    return i - from;
}

bool take(std::string_view s, std::size_t& i, std::string_view word) {
    // The position moves only on a match, so a caller may try an optional word and go on from the
    // same place. It must not exceed the length, or substr throws.
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
}

// JSON with line and block comments: the comments become blanks (line ends
// kept), so the strict reader sees the same members in the same order.
std::string without_comments(std::string_view text) {
    // The copy keeps its length, since each comment byte is overwritten by one blank.
    std::string out(text);
    bool in_string = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (in_string) {
            // Steps over the escaped character, so that the quote in "a\"//b" does not end the
            // string and the slashes after it are not taken for a comment.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            std::size_t end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; ++i)
                if (out[i] != '\n') out[i] = ' ';
            // The loop stopped just past the comment and the outer loop adds one, so without this
            // step the next character, perhaps an opening quote, would be skipped.
            --i;
        }
    }
    return out;
}

// The members of the object `key` of a JSON document's top-level object, each
// a task named by its key.
std::vector<DiscoveredTask> member_tasks(std::string_view content, std::string_view parse_text, std::string_view key,
                                         const std::string& command_prefix) {
    std::vector<DiscoveredTask> out;
    auto doc = record::parse_document(parse_text);
    // Text that does not parse, or whose top level or section is not an object, gives no tasks.
    if (!doc || !doc->is_object()) return out;
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_object()) return out;
    // The line is looked up in content, the file's own text, while the members come from
    // parse_text, which may have its comments blanked.
    for (const auto& [name, value] : it->items())
        out.push_back({name, command_prefix + shell_word(name), find_key_line(content, key, name), false});
    return out;
}

// The folders from `start` up to `project`, nearest first; none when `start`
// does not lie inside `project`.
std::vector<fs::path> folders_up_to(const fs::path& start, const fs::path& project) {
    std::vector<fs::path> out;
    for (fs::path dir = start; files::is_within(dir, project); dir = dir.parent_path()) {
        out.push_back(dir);
        // The first test ends the walk at the project folder itself; the second at the file system
        // root, whose parent is itself and would repeat forever. From /p/a/b with project /p the
        // result is /p/a/b, /p/a, /p.
        if (files::is_within(project, dir) || dir == dir.parent_path()) break;
    }
    return out;
}

fs::path parent_or(const fs::path& path, std::string_view project) {
    return path.has_parent_path() ? path.parent_path() : fs::path(project);
}

// `if __name__ == "__main__":` at the start of a line.
bool is_main_block(std::string_view line) {
    std::size_t i = 0;
    // White space is required after "if" but optional around "==", so "if __name__=='__main__':"
    // matches too.
    if (!take(line, i, "if") || skip_space(line, i) == 0 || !take(line, i, "__name__")) return false;
    skip_space(line, i);
    if (!take(line, i, "==")) return false;
    skip_space(line, i);
    if (i >= line.size() || (line[i] != '"' && line[i] != '\'')) return false;
    ++i;
    if (!take(line, i, "__main__") || i >= line.size() || (line[i] != '"' && line[i] != '\'')) return false;
    ++i;
    skip_space(line, i);
    return i < line.size() && line[i] == ':';
}

// `fn main(` or `pub fn main (` at the start of a line.
bool is_main_fn(std::string_view line) {
    std::size_t i = 0;
    // Without "pub" the position is still 0 and the next line starts from there. "pub(crate) fn
    // main(" is refused, because no white space follows "pub".
    if (take(line, i, "pub") && skip_space(line, i) == 0) return false;
    if (!take(line, i, "fn") || skip_space(line, i) == 0 || !take(line, i, "main")) return false;
    skip_space(line, i);
    return i < line.size() && line[i] == '(';
}

// The target of a Cargo manifest read line by line: the matching [[bin]]
// entry's name, else the [package] name.
std::optional<std::string> cargo_target(std::string_view manifest, const std::optional<std::string>& relative) {
    std::optional<std::string> package_name, bin_name, bin_path;
    bool in_package = false, in_bin = false;
    // An entry's name and path may come in either order, so they are compared only once the entry
    // has ended: at the next header or at the end of the manifest.
    auto check = [&] { return bin_name_for_path(relative, bin_path, bin_name); };
    for (auto raw : util::text_lines(manifest)) {
        std::string_view line = text::trim_white_space(raw);
        if (line == "[package]") {
            in_package = true;
            in_bin = false;
        } else if (line == "[[bin]]") {
            // On the first entry nothing has been collected yet and the check finds nothing. On
            // later ones it closes the entry before, whose values must then be cleared so that
            // they do not mix with the new one's.
            if (auto hit = check()) return hit;
            bin_name.reset();
            bin_path.reset();
            in_bin = true;
            in_package = false;
        } else if (line.starts_with('[')) {
            if (in_bin)
                if (auto hit = check()) return hit;
            bin_name.reset();
            bin_path.reset();
            in_bin = in_package = false;
        } else if (auto eq = line.find('='); eq != std::string_view::npos) {
            std::string_view key = text::trim_white_space(line.substr(0, eq));
            std::string_view value = text::trim_white_space(line.substr(eq + 1));
            while (value.starts_with('"')) value.remove_prefix(1);
            while (value.ends_with('"')) value.remove_suffix(1);
            // Only the first name in [package] is kept. It is held back rather than returned,
            // since a matching [[bin]] further down takes precedence.
            if (in_package && key == "name" && !package_name) package_name = std::string(value);
            if (in_bin && key == "name") bin_name = std::string(value);
            if (in_bin && key == "path") bin_path = std::string(value);
        }
    }
    if (in_bin)
        if (auto hit = check()) return hit;
    // For src/tool.rs, an entry with name "tool" and path "src/tool.rs" gives "tool"; an entry
    // without a path never matches, and the package name is answered instead.
    return package_name;
}

}  // namespace

fs::path join_task_path(std::string_view project, std::string_view file) {
    return files::join_request_path(project, file);
}

std::string_view last_path_segment(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string slashed(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string shell_word(std::string_view name) {
    // The cast is needed because isalnum is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    auto plain = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("._:/@+=-").find(c) != std::string_view::npos;
    };
    if (!name.empty() && std::all_of(name.begin(), name.end(), plain)) return std::string(name);
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. An empty name becomes '' and
    // remains a word of its own.
    for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::uint64_t find_key_line(std::string_view content, std::string_view section, std::string_view name) {
    auto quoted = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
    // This is a text search, not a parse: the first quoted name after the first quoted section is
    // taken. Starting at the section skips an equal key further up, such as a "build" before
    // "scripts".
    auto start = content.find(quoted(section));
    if (start == std::string_view::npos) return 0;
    auto at = content.find(quoted(name), start);
    if (at == std::string_view::npos) return 0;
    return 1 + std::uint64_t(std::count(content.begin(), content.begin() + std::ptrdiff_t(at), '\n'));
}

std::optional<std::string> bin_name_for_path(const std::optional<std::string>& file,
                                             const std::optional<std::string>& bin_path,
                                             const std::optional<std::string>& bin_name) {
    if (!file || !bin_path || !bin_name) return std::nullopt;
    // Both sides are brought to forward slashes, so a manifest path written with backslashes still
    // matches.
    if (slashed(*bin_path) != slashed(*file)) return std::nullopt;
    return *bin_name;
}

std::vector<DiscoveredTask> read_package_scripts(std::string_view project, std::string_view file) {
    fs::path manifest = join_task_path(project, file);
    auto text = files::read_regular_text(manifest);
    if (!text) return {};
    // Commands name the runner of the lock file beside the manifest.
    fs::path folder = parent_or(manifest, project);
    std::string runner = "npm";
    // The first lock file that exists decides, so bun goes before pnpm and pnpm before yarn. A
    // "build" script beside yarn.lock alone becomes "yarn run build"; without any lock file npm
    // stays.
    for (auto [lock, name] : {std::pair{"bun.lockb", "bun"}, std::pair{"bun.lock", "bun"},
                              std::pair{"pnpm-lock.yaml", "pnpm"}, std::pair{"yarn.lock", "yarn"}}) {
        if (platform::path_exists(folder / lock)) {
            runner = name;
            break;
        }
    }
    return member_tasks(*text, *text, "scripts", runner + " run ");
}

std::vector<DiscoveredTask> read_deno_tasks(std::string_view project, std::string_view file) {
    auto text = files::read_regular_text(join_task_path(project, file));
    if (!text) return {};
    // Comments are blanked only for .jsonc; any other file goes to the parser as it is.
    if (file.ends_with(".jsonc")) return member_tasks(*text, without_comments(*text), "tasks", "deno task ");
    return member_tasks(*text, *text, "tasks", "deno task ");
}

std::vector<DiscoveredTask> parse_make_targets(std::string_view project, std::string_view file,
                                               std::string_view file_arg) {
    auto text = files::read_regular_text(join_task_path(project, file));
    if (!text) return {};
    // The file argument is used as the caller gave it, apart from its slashes: sub\Makefile with
    // target build gives "make -f sub/Makefile build".
    const std::string prefix = "make -f " + shell_word(slashed(file_arg)) + " ";
    auto is_name_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto is_name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    std::vector<DiscoveredTask> out;
    auto lines = util::text_lines(*text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        // Leaves out recipe lines, indented lines, comments and special targets such as .PHONY.
        if (line.empty() || std::string_view("\t #.").find(line[0]) != std::string_view::npos) continue;
        // A line with "%" is a pattern rule, which names no single target to run.
        if (line.find('%') != std::string_view::npos || !is_name_start(line[0])) continue;
        std::size_t end = 1;
        while (end < line.size() && is_name_char(line[end])) ++end;
        // The colon must follow the name directly: "build: main.o" gives build, while "CC:=gcc"
        // and "CC = gcc" are variables and are skipped.
        if (end >= line.size() || line[end] != ':' || (end + 1 < line.size() && line[end + 1] == '=')) continue;
        std::string name(line.substr(0, end));
        // The name holds only letters, digits, "_" and "-" by now, so it needs no quoting.
        out.push_back({name, prefix + name, n + 1, false});
    }
    return out;
}

std::vector<DiscoveredTask> find_python_entry_scripts(std::string_view project, std::string_view file) {
    fs::path script = join_task_path(project, file);
    auto text = files::read_regular_text(script);
    if (!text) return {};
    auto lines = util::text_lines(*text);
    // Stops at the first main block; reaching the end of the lines means the script has none and
    // no task is offered.
    std::size_t n = 0;
    while (n < lines.size() && (lines[n].starts_with('#') || !is_main_block(lines[n]))) ++n;
    if (n == lines.size()) return {};
    std::string interpreter = "python";
    // The nearest folder wins, and within a folder venv goes before .venv. For app/run.py in /p
    // with only /p/.venv present, the command is "/p/.venv/bin/python app/run.py".
    for (const auto& dir : folders_up_to(parent_or(script, project), fs::path(project))) {
        for (const char* venv : {"venv", ".venv"}) {
            if (platform::path_exists(dir / venv / "bin" / "python")) {
                interpreter = (dir / venv / "bin" / "python").string();
                break;
            }
        }
        // The inner break leaves only the loop over the two names; this one stops the walk, so an
        // outer environment does not replace the nearer one.
        if (interpreter != "python") break;
    }
    return {{"__main__", shell_word(interpreter) + " " + shell_word(file), n + 1, false}};
}

std::vector<DiscoveredTask> find_cargo_binaries(std::string_view project, std::string_view file) {
    fs::path source = join_task_path(project, file);
    auto text = files::read_regular_text(source);
    if (!text) return {};
    auto lines = util::text_lines(*text);
    std::size_t n = 0;
    // Indented lines are passed over, so a main nested in a module or an impl block does not count
    // as the program's entry.
    auto skipped = [](std::string_view l) { return l.starts_with("//") || l.starts_with('\t') || l.starts_with(' '); };
    while (n < lines.size() && (skipped(lines[n]) || !is_main_fn(lines[n]))) ++n;
    if (n == lines.size()) return {};
    for (const auto& dir : folders_up_to(parent_or(source, project), fs::path(project))) {
        // Only the nearest manifest is used: if it cannot be read or names no target, the search
        // ends there instead of going on to an outer one.
        if (!platform::path_exists(dir / "Cargo.toml")) continue;
        auto manifest = files::read_regular_text(dir / "Cargo.toml");
        if (!manifest) return {};
        std::optional<std::string> relative;
        // Entry paths in a manifest are relative to its folder, so /p/a/src/main.rs is compared as
        // src/main.rs when the manifest is /p/a/Cargo.toml. If this stays unset, no entry can
        // match and only the package name is left.
        if (files::is_within(source, dir)) relative = text::path_text(source.lexically_relative(dir));
        auto target = cargo_target(*manifest, relative);
        if (!target) return {};
        return {{"main", "cargo run --bin " + shell_word(*target), n + 1, false}};
    }
    return {};
}

}  // namespace kestrova::tasks

#include "db/query/sql_parse.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace kestrova::db::query::sql_parse {

namespace {

// Deeper parenthesis nesting than this is refused rather than sent on.
constexpr std::size_t max_nesting = 50;

enum class TokenType { word, quoted, string, param, open, close, semicolon, equals, other };

struct Token {
    TokenType type = TokenType::other;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string lower;  // words only
};

bool is_word_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct ParseFailure {
    std::size_t offset;
    std::string what;
};

class Tokenizer {
public:
    Tokenizer(Dialect dialect, std::string_view text) : dialect_(dialect), text_(text) {}

    std::expected<std::vector<Token>, ParseFailure> run() {
        std::vector<Token> tokens;
        while (pos_ < text_.size()) {
            const std::size_t start = pos_;
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (std::isspace(c)) {
                ++pos_;
            } else if (starts_line_comment()) {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else if (at("/*")) {
                if (auto failed = skip_block_comment()) return std::unexpected(*failed);
            } else if (c == '\'') {
                if (auto failed = skip_quoted('\'', backslash_in_strings())) return std::unexpected(*failed);
                tokens.push_back({TokenType::string, start, pos_, {}});
            } else if (c == '"') {
                const bool is_string = dialect_ == Dialect::mysql;
                if (auto failed = skip_quoted('"', is_string)) return std::unexpected(*failed);
                tokens.push_back({is_string ? TokenType::string : TokenType::quoted, start, pos_, {}});
            } else if (c == '`' && dialect_ != Dialect::postgres) {
                if (auto failed = skip_quoted('`', false)) return std::unexpected(*failed);
                tokens.push_back({TokenType::quoted, start, pos_, {}});
            } else if (c == '[' && dialect_ == Dialect::sqlite) {
                const std::size_t close = text_.find(']', pos_ + 1);
                if (close == std::string_view::npos)
                    return std::unexpected(ParseFailure{start, "unterminated [identifier]"});
                pos_ = close + 1;
                tokens.push_back({TokenType::quoted, start, pos_, {}});
            } else if (c == '$' && dialect_ == Dialect::postgres) {
                if (auto failed = read_dollar(tokens)) return std::unexpected(*failed);
            } else if (is_word_start(c)) {
                if (auto failed = read_word(tokens)) return std::unexpected(*failed);
            } else if (std::isdigit(c)) {
                while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                               text_[pos_] == '.' || text_[pos_] == '_'))
                    ++pos_;
                tokens.push_back({TokenType::other, start, pos_, {}});
            } else {
                ++pos_;
                const TokenType type = c == '('   ? TokenType::open
                                       : c == ')' ? TokenType::close
                                       : c == ';' ? TokenType::semicolon
                                       : c == '?' ? TokenType::param
                                       : c == '=' ? TokenType::equals
                                                  : TokenType::other;
                tokens.push_back({type, start, pos_, {}});
            }
        }
        return tokens;
    }

private:
    bool at(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

    bool backslash_in_strings() const { return dialect_ == Dialect::mysql; }

    // MySQL wants a blank (or the end) after "--"; "#" starts a comment there only.
    bool starts_line_comment() const {
        if (dialect_ == Dialect::mysql && text_[pos_] == '#') return true;
        if (!at("--")) return false;
        if (dialect_ != Dialect::mysql) return true;
        if (pos_ + 2 >= text_.size()) return true;
        const auto next = static_cast<unsigned char>(text_[pos_ + 2]);
        return std::isspace(next) || std::iscntrl(next);
    }

    // PostgreSQL nests block comments; the others end at the first "*/".
    std::optional<ParseFailure> skip_block_comment() {
        const std::size_t start = pos_;
        const bool nests = dialect_ == Dialect::postgres;
        std::size_t depth = 0;
        while (pos_ < text_.size()) {
            if (at("/*") && (depth == 0 || nests)) {
                ++depth;
                pos_ += 2;
            } else if (at("*/")) {
                pos_ += 2;
                if (--depth == 0) return std::nullopt;
            } else {
                ++pos_;
            }
        }
        return ParseFailure{start, "unterminated /* comment"};
    }

    // A doubled quote stands for itself; with `backslash`, "\" escapes the next character.
    std::optional<ParseFailure> skip_quoted(char quote, bool backslash) {
        const std::size_t start = pos_++;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (backslash && c == '\\') {
                pos_ += 2;
            } else if (c == quote) {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == quote) {
                    pos_ += 2;
                } else {
                    ++pos_;
                    return std::nullopt;
                }
            } else {
                ++pos_;
            }
        }
        const std::string what = quote == '\''                ? "unterminated quoted string"
                                 : quote == '`'               ? "unterminated `identifier`"
                                 : dialect_ == Dialect::mysql ? "unterminated quoted string"
                                                              : "unterminated quoted identifier";
        return ParseFailure{start, what};
    }

    // "$1" is a parameter; "$tag$ … $tag$" (the tag may be empty) is a string.
    std::optional<ParseFailure> read_dollar(std::vector<Token>& tokens) {
        const std::size_t start = pos_;
        std::size_t end = pos_ + 1;
        if (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) {
            while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) ++end;
            pos_ = end;
            tokens.push_back({TokenType::param, start, pos_, {}});
            return std::nullopt;
        }
        if (end < text_.size() && is_word_start(static_cast<unsigned char>(text_[end])))
            while (end < text_.size() && is_word_char(static_cast<unsigned char>(text_[end])) && text_[end] != '$')
                ++end;
        if (end >= text_.size() || text_[end] != '$') {
            ++pos_;
            tokens.push_back({TokenType::other, start, pos_, {}});
            return std::nullopt;
        }
        const std::string_view tag = text_.substr(start, end - start + 1);
        const std::size_t close = text_.find(tag, end + 1);
        if (close == std::string_view::npos)
            return ParseFailure{start, "unterminated dollar-quoted string " + std::string(tag)};
        pos_ = close + tag.size();
        tokens.push_back({TokenType::string, start, pos_, {}});
        return std::nullopt;
    }

    // A word directly followed by a quote is a string prefix (E'…', N'…', X'…', _utf8'…').
    std::optional<ParseFailure> read_word(std::vector<Token>& tokens) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_word_char(static_cast<unsigned char>(text_[pos_]))) {
            if (text_[pos_] == '$' && dialect_ != Dialect::postgres && dialect_ != Dialect::mysql) break;
            ++pos_;
        }
        if (pos_ < text_.size() && text_[pos_] == '\'') {
            const std::string prefix = to_lower(text_.substr(start, pos_ - start));
            const bool escapes = backslash_in_strings() || (dialect_ == Dialect::postgres && prefix == "e");
            if (auto failed = skip_quoted('\'', escapes)) return failed;
            tokens.push_back({TokenType::string, start, pos_, {}});
            return std::nullopt;
        }
        tokens.push_back({TokenType::word, start, pos_, to_lower(text_.substr(start, pos_ - start))});
        return std::nullopt;
    }

    Dialect dialect_;
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct VerbInfo {
    std::string_view word;
    StatementKind kind;
};

constexpr std::array verbs = {
    VerbInfo{"select", StatementKind::read},    VerbInfo{"with", StatementKind::read},
    VerbInfo{"values", StatementKind::read},    VerbInfo{"table", StatementKind::read},
    VerbInfo{"show", StatementKind::read},      VerbInfo{"explain", StatementKind::read},
    VerbInfo{"describe", StatementKind::read},  VerbInfo{"desc", StatementKind::read},
    VerbInfo{"pragma", StatementKind::read},    VerbInfo{"help", StatementKind::read},
    VerbInfo{"insert", StatementKind::write},   VerbInfo{"update", StatementKind::write},
    VerbInfo{"delete", StatementKind::write},   VerbInfo{"replace", StatementKind::write},
    VerbInfo{"merge", StatementKind::write},    VerbInfo{"upsert", StatementKind::write},
    VerbInfo{"copy", StatementKind::write},     VerbInfo{"load", StatementKind::write},
    VerbInfo{"call", StatementKind::write},     VerbInfo{"do", StatementKind::write},
    VerbInfo{"handler", StatementKind::read},   VerbInfo{"create", StatementKind::ddl},
    VerbInfo{"alter", StatementKind::ddl},      VerbInfo{"drop", StatementKind::ddl},
    VerbInfo{"truncate", StatementKind::ddl},   VerbInfo{"rename", StatementKind::ddl},
    VerbInfo{"comment", StatementKind::ddl},    VerbInfo{"grant", StatementKind::ddl},
    VerbInfo{"revoke", StatementKind::ddl},     VerbInfo{"security", StatementKind::ddl},
    VerbInfo{"import", StatementKind::ddl},     VerbInfo{"reassign", StatementKind::ddl},
    VerbInfo{"attach", StatementKind::ddl},     VerbInfo{"detach", StatementKind::ddl},
    VerbInfo{"refresh", StatementKind::write},  VerbInfo{"begin", StatementKind::other},
    VerbInfo{"start", StatementKind::other},    VerbInfo{"commit", StatementKind::other},
    VerbInfo{"rollback", StatementKind::other}, VerbInfo{"abort", StatementKind::other},
    VerbInfo{"end", StatementKind::other},      VerbInfo{"savepoint", StatementKind::other},
    VerbInfo{"release", StatementKind::other},  VerbInfo{"set", StatementKind::other},
    VerbInfo{"reset", StatementKind::other},    VerbInfo{"use", StatementKind::other},
    VerbInfo{"lock", StatementKind::other},     VerbInfo{"unlock", StatementKind::other},
    VerbInfo{"listen", StatementKind::other},   VerbInfo{"notify", StatementKind::other},
    VerbInfo{"unlisten", StatementKind::other}, VerbInfo{"prepare", StatementKind::other},
    VerbInfo{"execute", StatementKind::other},  VerbInfo{"deallocate", StatementKind::other},
    VerbInfo{"declare", StatementKind::other},  VerbInfo{"fetch", StatementKind::other},
    VerbInfo{"close", StatementKind::other},    VerbInfo{"move", StatementKind::other},
    VerbInfo{"discard", StatementKind::other},  VerbInfo{"checkpoint", StatementKind::other},
    VerbInfo{"vacuum", StatementKind::other},   VerbInfo{"analyze", StatementKind::other},
    VerbInfo{"analyse", StatementKind::other},  VerbInfo{"reindex", StatementKind::other},
    VerbInfo{"cluster", StatementKind::other},  VerbInfo{"optimize", StatementKind::other},
    VerbInfo{"repair", StatementKind::other},   VerbInfo{"check", StatementKind::other},
    VerbInfo{"checksum", StatementKind::other}, VerbInfo{"flush", StatementKind::other},
    VerbInfo{"kill", StatementKind::other},     VerbInfo{"xa", StatementKind::other},
    VerbInfo{"install", StatementKind::other},  VerbInfo{"uninstall", StatementKind::other},
    VerbInfo{"purge", StatementKind::other},    VerbInfo{"signal", StatementKind::other},
    VerbInfo{"resignal", StatementKind::other}, VerbInfo{"get", StatementKind::other},
    VerbInfo{"binlog", StatementKind::other},   VerbInfo{"cache", StatementKind::other},
};

std::optional<StatementKind> verb_kind(std::string_view word) {
    auto it = std::ranges::find(verbs, word, &VerbInfo::word);
    if (it == verbs.end()) return std::nullopt;
    return it->kind;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::ranges::find(list, word) != list.end();
}

// The words that name a kind of object after CREATE, ALTER or DROP; the first
// of them among the statement's top-level words is the object, past the
// modifiers (OR REPLACE, TEMPORARY, UNIQUE, DEFINER = …) that come before it.
constexpr std::array object_kinds = {
    std::string_view("aggregate"),  std::string_view("cast"),         std::string_view("collation"),
    std::string_view("conversion"), std::string_view("database"),     std::string_view("domain"),
    std::string_view("event"),      std::string_view("extension"),    std::string_view("foreign"),
    std::string_view("function"),   std::string_view("group"),        std::string_view("index"),
    std::string_view("language"),   std::string_view("operator"),     std::string_view("owned"),
    std::string_view("policy"),     std::string_view("procedure"),    std::string_view("publication"),
    std::string_view("role"),       std::string_view("routine"),      std::string_view("rule"),
    std::string_view("schema"),     std::string_view("sequence"),     std::string_view("server"),
    std::string_view("statistics"), std::string_view("subscription"), std::string_view("table"),
    std::string_view("tablespace"), std::string_view("text"),         std::string_view("transform"),
    std::string_view("trigger"),    std::string_view("type"),         std::string_view("user"),
    std::string_view("view"),
};

std::string object_kind(const std::vector<std::string>& top_words) {
    for (std::size_t i = 1; i < top_words.size(); ++i)
        if (std::ranges::find(object_kinds, top_words[i]) != object_kinds.end()) return top_words[i];
    return {};
}

// The statement's tokens with their parenthesis depth.
struct Span {
    std::vector<const Token*> tokens;
    std::vector<std::size_t> depths;
};

// The kind of the statement that starts at `first`, looking through EXPLAIN
// ANALYZE (which runs its statement), WITH (whose parts may change data) and
// SELECT … INTO (which writes a table or a file).
StatementKind classify(const Span& span, std::size_t first) {
    const auto& tokens = span.tokens;
    auto word_at = [&](std::size_t i) -> std::string_view {
        return i < tokens.size() && tokens[i]->type == TokenType::word ? std::string_view(tokens[i]->lower) : "";
    };
    std::size_t i = first;
    while (i < tokens.size() && tokens[i]->type == TokenType::open) ++i;
    const std::string_view verb = word_at(i);
    const StatementKind kind = verb_kind(verb).value_or(StatementKind::other);
    auto any_word = [&](std::initializer_list<std::string_view> list, std::size_t from, bool top_only) {
        for (std::size_t j = from; j < tokens.size(); ++j)
            if (tokens[j]->type == TokenType::word && is_one_of(tokens[j]->lower, list) &&
                (!top_only || span.depths[j] == span.depths[first]))
                return true;
        return false;
    };
    auto inner = [&](std::size_t from) -> std::optional<StatementKind> {
        for (std::size_t j = from; j < tokens.size(); ++j) {
            if (tokens[j]->type != TokenType::word) continue;
            const std::string_view w = tokens[j]->lower;
            if (is_one_of(w, {"select", "insert", "update", "delete", "replace", "merge", "with", "create", "execute",
                              "declare"}))
                return classify(span, j);
        }
        return std::nullopt;
    };
    if (is_one_of(verb, {"explain", "describe", "desc"})) {
        if (!any_word({"analyze", "analyse"}, i + 1, false)) return StatementKind::read;
        return inner(i + 1).value_or(StatementKind::read);
    }
    if (is_one_of(verb, {"analyze", "analyse"})) return inner(i + 1).value_or(StatementKind::other);
    if (verb == "with") {
        if (any_word({"insert", "update", "delete", "merge", "replace"}, i + 1, false)) return StatementKind::write;
        if (any_word({"into"}, i + 1, true)) return StatementKind::write;
        return StatementKind::read;
    }
    if (verb == "select" && any_word({"into"}, i + 1, true)) return StatementKind::write;
    // "PRAGMA name = value" changes a setting; "PRAGMA name" and "PRAGMA name(arg)" read one.
    if (verb == "pragma" && std::ranges::any_of(tokens, [](const Token* t) { return t->type == TokenType::equals; }))
        return StatementKind::other;
    return kind;
}

class Splitter {
public:
    explicit Splitter(std::string_view text) : text_(text) {}

    std::expected<std::vector<Statement>, ParseFailure> run(const std::vector<Token>& tokens) {
        std::vector<Statement> out;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            if (token.type == TokenType::semicolon && depth_ == 0 && block_depth_ == 0) {
                if (auto failed = finish(out)) return std::unexpected(*failed);
                continue;
            }
            if (token.type == TokenType::open) {
                if (++depth_ > max_nesting)
                    return std::unexpected(ParseFailure{token.begin, "nesting deeper than 50 levels"});
            } else if (token.type == TokenType::close) {
                if (depth_ == 0) return std::unexpected(ParseFailure{token.begin, "unmatched )"});
                --depth_;
            } else if (token.type == TokenType::word && starts_anonymous_block(tokens, i)) {
                ++block_depth_;
                open_at_.push_back(span_.tokens.front()->begin);
            } else if (token.type == TokenType::word && is_routine()) {
                track_block(tokens, i);
            }
            span_.tokens.push_back(&token);
            span_.depths.push_back(token.type == TokenType::close ? depth_ + 1 : depth_);
            if (token.type == TokenType::word && depth_ == 0 && block_depth_ == 0) top_words_.push_back(token.lower);
        }
        if (auto failed = finish(out)) return std::unexpected(*failed);
        return out;
    }

private:
    // A CREATE of a trigger, procedure, function or event, or an anonymous
    // block, may hold a BEGIN … END body whose ";" do not end the statement.
    bool is_routine() const {
        if (span_.tokens.empty()) return false;
        const auto& first = span_.tokens.front()->lower;
        if (first == "begin") return block_depth_ > 0;
        if (first != "create") return false;
        return std::ranges::any_of(top_words_, [](const std::string& w) {
            return is_one_of(w, {"trigger", "procedure", "function", "event"});
        });
    }

    // MariaDB's "BEGIN NOT ATOMIC … END" outside any routine.
    bool starts_anonymous_block(const std::vector<Token>& tokens, std::size_t i) const {
        return span_.tokens.size() == 1 && span_.tokens.front()->lower == "begin" && tokens[i].lower == "not" &&
               i + 1 < tokens.size() && tokens[i + 1].lower == "atomic";
    }

    void track_block(const std::vector<Token>& tokens, std::size_t i) {
        const std::string& w = tokens[i].lower;
        if (std::exchange(closing_word_, false)) return;
        if (w == "begin" || w == "case") {
            ++block_depth_;
            open_at_.push_back(tokens[i].begin);
            return;
        }
        if (w != "end" || block_depth_ == 0) return;
        const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
        const std::string_view after = next && next->type == TokenType::word ? std::string_view(next->lower) : "";
        // END IF, END LOOP, END WHILE and END REPEAT close blocks that were never counted.
        if (is_one_of(after, {"if", "loop", "while", "repeat", "for"})) return;
        // END CASE closes a CASE statement: its CASE opens nothing.
        closing_word_ = after == "case";
        --block_depth_;
        open_at_.pop_back();
    }

    std::optional<ParseFailure> finish(std::vector<Statement>& out) {
        if (depth_ > 0) return ParseFailure{last_open(), "unclosed ("};
        if (block_depth_ > 0) return ParseFailure{open_at_.back(), "BEGIN without END"};
        if (span_.tokens.empty()) return std::nullopt;
        const Token& first = *span_.tokens.front();
        std::size_t verb_index = 0;
        while (verb_index < span_.tokens.size() && span_.tokens[verb_index]->type == TokenType::open) ++verb_index;
        const Token* verb = verb_index < span_.tokens.size() ? span_.tokens[verb_index] : nullptr;
        if (!verb || verb->type != TokenType::word)
            return ParseFailure{verb ? verb->begin : first.begin, "expected a statement, found " + found(verb)};
        if (!verb_kind(verb->lower)) return ParseFailure{verb->begin, "expected a statement, found " + found(verb)};
        Statement statement;
        statement.text = std::string(text_.substr(first.begin, span_.tokens.back()->end - first.begin));
        statement.verb = first.type == TokenType::open ? "(" : verb->lower;
        statement.kind = classify(span_, 0);
        if (is_one_of(statement.verb, {"create", "alter", "drop"})) statement.object = object_kind(top_words_);
        for (std::size_t i = 0; i < span_.tokens.size(); ++i)
            if (span_.depths[i] == 0 && span_.tokens[i]->type == TokenType::word && span_.tokens[i]->lower == "where")
                statement.has_where = true;
        out.push_back(std::move(statement));
        span_ = {};
        top_words_.clear();
        return std::nullopt;
    }

    std::string found(const Token* token) const {
        if (!token) return "the end of the text";
        std::string_view shown = text_.substr(token->begin, std::min<std::size_t>(token->end - token->begin, 40));
        return "'" + std::string(shown) + "'";
    }

    std::size_t last_open() const {
        std::size_t open_depth = 0;
        std::size_t at = 0;
        for (const Token* t : span_.tokens) {
            if (t->type == TokenType::open && open_depth++ == 0) at = t->begin;
            if (t->type == TokenType::close) --open_depth;
        }
        return at;
    }

    std::string_view text_;
    Span span_;
    std::vector<std::string> top_words_;
    std::vector<std::size_t> open_at_;
    std::size_t depth_ = 0;
    std::size_t block_depth_ = 0;
    bool closing_word_ = false;
};

// "at line L, column C" with columns counted in characters.
std::string position(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

DbError parse_error(std::string_view text, const ParseFailure& failure) {
    return DbError::invalid_input("parse error: " + failure.what + " at " + position(text, failure.offset));
}

}  // namespace

Dialect dialect_for(settings::DbDriver driver) {
    switch (driver) {
    case settings::DbDriver::mysql:
    case settings::DbDriver::mariadb: return Dialect::mysql;
    case settings::DbDriver::postgres: return Dialect::postgres;
    case settings::DbDriver::sqlite: return Dialect::sqlite;
    default: return Dialect::generic;
    }
}

std::expected<std::vector<Statement>, DbError> parse_statements(Dialect dialect, std::string_view text) {
    Tokenizer tokenizer(dialect, text);
    auto tokens = tokenizer.run();
    if (!tokens) return std::unexpected(parse_error(text, tokens.error()));
    auto statements = Splitter(text).run(*tokens);
    if (!statements) return std::unexpected(parse_error(text, statements.error()));
    return std::move(*statements);
}

}  // namespace kestrova::db::query::sql_parse

/*
 * Turns YAML text into a tree of `Node` values by pulling libyaml events one at a time. Containers
 * that are still open wait on the stack `open_`; when one ends it is added to the container below
 * it, or becomes the root if there is none. Finished nodes with an anchor are remembered, so that
 * a later alias can be replaced by a copy. The first parser error, structural error or exceeded
 * limit ends the run, and no partial tree is returned.
 */
#include "yaml/yaml.hpp"

#include <map>
#include <memory>
#include <optional>

#include <yaml.h>

namespace kestrova::yaml {

namespace {

constexpr std::size_t max_depth = 128;
constexpr std::size_t max_nodes = 100'000;

// Owns the libyaml parser and its buffers. Copying is off because two owners would delete the same
// buffers.
struct ParserHandle {
    yaml_parser_t parser;
    ParserHandle() { yaml_parser_initialize(&parser); }
    ~ParserHandle() { yaml_parser_delete(&parser); }
    ParserHandle(const ParserHandle&) = delete;
    ParserHandle& operator=(const ParserHandle&) = delete;
};

// `valid` is set only after a successful parse, so a filled event is deleted once on every way out
// of the loop body, early returns included.
struct EventHandle {
    yaml_event_t event{};
    bool valid = false;
    ~EventHandle() {
        if (valid) yaml_event_delete(&event);
    }
};

// Counts the node itself and everything below it, keys included: {a: [1, 2]} gives 5.
std::size_t count_nodes(const Node& n) {
    std::size_t c = 1;
    for (const auto& i : n.items) c += count_nodes(i);
    for (const auto& [k, v] : n.entries) c += count_nodes(k) + count_nodes(v);
    return c;
}

Node::Style style_of(yaml_scalar_style_t s) {
    switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Node::Style::single_quoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Node::Style::double_quoted;
    case YAML_LITERAL_SCALAR_STYLE: return Node::Style::literal;
    case YAML_FOLDED_SCALAR_STYLE: return Node::Style::folded;
    default: return Node::Style::plain;
    }
}

// Builds nodes from the parser's events without recursion.
class Builder {
public:
    std::expected<Node, YamlError> run(std::string_view text) {
        ParserHandle p;
        // libyaml keeps a pointer to the text and does not copy it, so the text must stay alive
        // until the loop ends.
        yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        std::optional<Node> document;
        for (;;) {
            EventHandle e;
            if (!yaml_parser_parse(&p.parser, &e.event)) return fail(parser_message(p.parser));
            e.valid = true;
            const auto type = e.event.type;
            if (type == YAML_STREAM_END_EVENT) break;
            switch (type) {
            case YAML_DOCUMENT_START_EVENT:
                // `document` is filled at the end of a document, so a second start finds it set
                // and fails before its content is read.
                if (document) return fail("more than one document");
                break;
            case YAML_DOCUMENT_END_EVENT:
                if (!root_) return fail("empty document");
                document = std::move(*root_);
                root_.reset();
                anchors_.clear();
                break;
            case YAML_SCALAR_EVENT: {
                Node n;
                n.kind = Node::Kind::scalar;
                n.style = style_of(e.event.data.scalar.style);
                n.value.assign(reinterpret_cast<const char*>(e.event.data.scalar.value), e.event.data.scalar.length);
                // libyaml counts lines from 0, nodes from 1.
                n.line = e.event.start_mark.line + 1;
                if (!add(std::move(n), e.event.data.scalar.anchor)) return fail(error_);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                // Checked before the push: 128 open containers are allowed and the 129th fails.
                if (open_.size() >= max_depth) return fail("nesting too deep");
                Open o;
                o.node.kind = type == YAML_SEQUENCE_START_EVENT ? Node::Kind::sequence : Node::Kind::mapping;
                o.node.line = e.event.start_mark.line + 1;
                const yaml_char_t* anchor = type == YAML_SEQUENCE_START_EVENT ? e.event.data.sequence_start.anchor
                                                                              : e.event.data.mapping_start.anchor;
                // The event is deleted at the end of this pass, so the anchor name is copied for
                // use at the matching end event.
                if (anchor) o.anchor = reinterpret_cast<const char*>(anchor);
                open_.push_back(std::move(o));
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                // libyaml emits balanced start and end events, so the stack is not empty here.
                Open o = std::move(open_.back());
                open_.pop_back();
                std::string anchor = std::move(o.anchor);
                if (!add(std::move(o.node),
                         anchor.empty() ? nullptr : reinterpret_cast<const yaml_char_t*>(anchor.c_str())))
                    return fail(error_);
                break;
            }
            case YAML_ALIAS_EVENT: {
                // A container's anchor is stored only when the container ends, so an alias to it
                // from within itself does not find it and cannot form a cycle.
                auto it = anchors_.find(reinterpret_cast<const char*>(e.event.data.alias.anchor));
                if (it == anchors_.end()) return fail("unknown anchor");
                // Aliases can refer to aliases: count what they expand to, so a
                // small text cannot grow into an enormous document.
                if (!add(Node(*it->second), nullptr, count_nodes(*it->second))) return fail(error_);
                break;
            }
            default: break;
            }
        }
        // Reached without a document for empty text or only comments; the flag lets a caller tell
        // this from malformed YAML.
        if (!document) return std::unexpected(YamlError{"no document", true});
        return std::move(*document);
    }

private:
    struct Open {
        Node node;
        std::string anchor;
        std::optional<Node> pending_key;
    };

    static std::string parser_message(const yaml_parser_t& p) {
        std::string m = p.problem ? p.problem : "malformed YAML";
        // Both marks at 0 are taken as no position, and the message then stands alone.
        if (p.problem_mark.line || p.problem_mark.column)
            m += " at line " + std::to_string(p.problem_mark.line + 1) + " column " +
                 std::to_string(p.problem_mark.column + 1);
        return m;
    }

    std::unexpected<YamlError> fail(std::string m) { return std::unexpected(YamlError{std::move(m)}); }

    // Puts a finished node in its place: the root, the next sequence item, or in turn a mapping's
    // key and value. `weight` is what the node adds to the total. A container counts 1 because its
    // children were counted when they were added, while an alias brings its whole copy at once. On
    // false the reason is in `error_`.
    bool add(Node n, const yaml_char_t* anchor, std::size_t weight = 1) {
        nodes_ += weight;
        if (nodes_ > max_nodes) {
            error_ = "document too large";
            return false;
        }
        // The copy is taken before n is moved away below. A reused name replaces the earlier node
        // for the aliases that follow.
        if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = std::make_shared<Node>(n);
        if (open_.empty()) {
            root_ = std::move(n);
            return true;
        }
        Open& top = open_.back();
        if (top.node.kind == Node::Kind::sequence) {
            top.node.items.push_back(std::move(n));
        } else if (!top.pending_key) {
            top.pending_key = std::move(n);
        } else {
            top.node.entries.emplace_back(std::move(*top.pending_key), std::move(n));
            top.pending_key.reset();
        }
        return true;
    }

    std::vector<Open> open_;
    std::optional<Node> root_;
    std::map<std::string, std::shared_ptr<const Node>> anchors_;
    std::size_t nodes_ = 0;
    std::string error_;
};

}  // namespace

bool Node::is_null() const {
    return kind == Kind::scalar && style == Style::plain &&
           (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL");
}

std::expected<Node, YamlError> parse_document(std::string_view text) { return Builder().run(text); }

}  // namespace kestrova::yaml

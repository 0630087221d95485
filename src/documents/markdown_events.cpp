/*
 * Parses Markdown with cmark-gfm and flattens its syntax tree into a list of events.
 * parse_markdown walks the tree with an iterator, node_event translates each visit and passes node
 * types outside the core set on to extension_node, and the events end up in one Collector, which
 * merges neighbouring text. The iterator visits containers on entry and on exit but leaves only on
 * entry, so blocks that cmark treats as leaves get their end event made here.
 */
#include "documents/markdown_events.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>

namespace kestrova::documents {
namespace {

using Kind = MdEvent::Kind;

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

std::string literal_of(cmark_node* node) {
    // cmark returns null for a node without a literal, and a std::string must not be built from
    // null.
    const char* s = cmark_node_get_literal(node);
    return s ? std::string(s) : std::string();
}

// A name that is not registered is skipped without an error, and its syntax then stays ordinary
// text. Registration therefore has to come before this call.
void attach(cmark_parser* parser, const char* name) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
        cmark_parser_attach_syntax_extension(parser, ext);
    }
}

class Collector {
public:
    // Text "a", "*" and "b" in a row become one event "a*b". An event of another kind between
    // them, such as a soft break, keeps the texts apart.
    void push(MdEvent event) {
        // The parser splits one run of text at some punctuation; join it again.
        if (event.kind == Kind::text && !events_.empty() && events_.back().kind == Kind::text) {
            events_.back().text += event.text;
            return;
        }
        events_.push_back(std::move(event));
    }
    void container(Kind kind, bool end) { push(MdEvent{.kind = kind, .end = end}); }
    void single(Kind kind, std::string text = {}) { push(MdEvent{.kind = kind, .text = std::move(text)}); }
    // Moves the list out, so it is called once, after the last push.
    std::vector<MdEvent> take() { return std::move(events_); }

private:
    std::vector<MdEvent> events_;
};

// Gives one entry per column: the delimiter row ":--", "--:", "---" gives left, right, none. If
// cmark returns no alignment array, the list is empty.
std::vector<MdEvent::Align> table_alignments(cmark_node* node) {
    std::vector<MdEvent::Align> out;
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
    const uint8_t* raw = cmark_gfm_extensions_get_table_alignments(node);
    for (uint16_t i = 0; raw && i < columns; ++i) {
        switch (raw[i]) {
        case 'l': out.push_back(MdEvent::Align::left); break;
        case 'c': out.push_back(MdEvent::Align::center); break;
        case 'r': out.push_back(MdEvent::Align::right); break;
        default: out.push_back(MdEvent::Align::none); break;
        }
    }
    return out;
}

void extension_node(Collector& out, cmark_node* node, bool end) {
    // Extension node types are numbered at registration and are not constants a switch could use,
    // so they are told apart by name. An unlisted type gives no event itself, but the iterator
    // still visits its children.
    const std::string_view type = cmark_node_get_type_string(node);
    if (type == "table") {
        MdEvent event{.kind = Kind::table, .end = end};
        if (!end) event.alignments = table_alignments(node);
        out.push(std::move(event));
    } else if (type == "table_header") {
        out.container(Kind::table_head, end);
    } else if (type == "table_row") {
        out.container(Kind::table_row, end);
    } else if (type == "table_cell") {
        out.container(Kind::table_cell, end);
    } else if (type == "strikethrough") {
        out.container(Kind::strikethrough, end);
    }
}

// Pushes start, content and end in one go, because the iterator does not come back to a leaf. A
// fence marked "cpp" around "x" gives a code_block with text "cpp", a text "x" with its newline,
// and a code_block end; an empty block gives only start and end.
void leaf_block(Collector& out, Kind kind, std::string info, std::string content, Kind content_kind) {
    out.push(MdEvent{.kind = kind, .text = std::move(info)});
    if (!content.empty()) out.single(content_kind, std::move(content));
    out.container(kind, true);
}

void node_event(Collector& out, cmark_node* node, bool end) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT: return;
    case CMARK_NODE_PARAGRAPH: out.container(Kind::paragraph, end); return;
    case CMARK_NODE_HEADING:
        out.push(MdEvent{.kind = Kind::heading, .end = end, .level = cmark_node_get_heading_level(node)});
        return;
    case CMARK_NODE_BLOCK_QUOTE: out.container(Kind::block_quote, end); return;
    case CMARK_NODE_LIST: {
        MdEvent event{.kind = Kind::list, .end = end};
        event.tight = cmark_node_get_list_tight(node) != 0;
        // list_start stays empty for a bullet list, which is how a consumer tells the two apart.
        // It is set on the end event as well as on the start.
        if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
            event.list_start = static_cast<std::uint64_t>(cmark_node_get_list_start(node));
        }
        out.push(std::move(event));
        return;
    }
    case CMARK_NODE_ITEM:
        out.container(Kind::item, end);
        // A task item keeps the core item type and differs only in its type string. Its marker
        // comes right after the item's start, before the item's content.
        if (!end && std::string_view(cmark_node_get_type_string(node)) == "tasklist") {
            out.push(
                MdEvent{.kind = Kind::task_marker, .checked = cmark_gfm_extensions_get_tasklist_item_checked(node)});
        }
        return;
    case CMARK_NODE_CODE_BLOCK: {
        const char* info = cmark_node_get_fence_info(node);
        leaf_block(out, Kind::code_block, info ? info : "", literal_of(node), Kind::text);
        return;
    }
    case CMARK_NODE_HTML_BLOCK: leaf_block(out, Kind::html_block, {}, literal_of(node), Kind::html); return;
    case CMARK_NODE_THEMATIC_BREAK: out.single(Kind::rule); return;
    case CMARK_NODE_TEXT: out.single(Kind::text, literal_of(node)); return;
    case CMARK_NODE_CODE: out.single(Kind::code, literal_of(node)); return;
    case CMARK_NODE_HTML_INLINE: out.single(Kind::inline_html, literal_of(node)); return;
    case CMARK_NODE_SOFTBREAK: out.single(Kind::soft_break); return;
    case CMARK_NODE_LINEBREAK: out.single(Kind::hard_break); return;
    case CMARK_NODE_EMPH: out.container(Kind::emphasis, end); return;
    case CMARK_NODE_STRONG: out.container(Kind::strong, end); return;
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE: {
        const Kind kind = cmark_node_get_type(node) == CMARK_NODE_LINK ? Kind::link : Kind::image;
        const char* url = cmark_node_get_url(node);
        // Only the start event carries the destination; the link text or image description follows
        // as events of its own until the end event.
        out.push(MdEvent{.kind = kind, .end = end, .text = end || !url ? "" : url});
        return;
    }
    default: extension_node(out, node, end); return;
    }
}

}  // namespace

std::vector<MdEvent> parse_markdown(std::string_view markdown) {
    // The lookups in attach find nothing until the extensions are registered.
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    // Extensions must be attached before the feed, since blocks are already recognised while input
    // is fed.
    attach(parser.get(), "table");
    attach(parser.get(), "strikethrough");
    attach(parser.get(), "tasklist");
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));

    Collector out;
    // Declared after the tree so that it is destroyed first; the iterator points into the nodes.
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root.get()));
    for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
        node_event(out, cmark_iter_get_node(iter.get()), ev == CMARK_EVENT_EXIT);
    }
    return out.take();
}

}  // namespace kestrova::documents

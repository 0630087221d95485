#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::documents {

// One event of a parsed Markdown document, in document order. Containers give
// a start and an end event; the rest come once.
struct MdEvent {
    enum class Kind {
        paragraph,
        heading,
        block_quote,
        code_block,
        html_block,
        list,
        item,
        table,
        table_head,
        table_row,
        table_cell,
        emphasis,
        strong,
        strikethrough,
        link,
        image,
        text,
        code,
        html,
        inline_html,
        soft_break,
        hard_break,
        rule,
        task_marker,
    };
    enum class Align : std::uint8_t { none, left, center, right };

    Kind kind = Kind::text;
    bool end = false;
    int level = 0;                            // heading level
    std::string text;                         // text, code, html, code block info string, link destination
    std::optional<std::uint64_t> list_start;  // ordered lists only
    bool tight = false;                       // lists whose items are not set apart by blank lines
    std::vector<Align> alignments;            // table start
    bool checked = false;                     // task marker
};

// CommonMark with exactly the table, strikethrough and task-list extensions.
std::vector<MdEvent> parse_markdown(std::string_view markdown);

}  // namespace kestrova::documents

/*
 * Converts Markdown to the HTML that Telegram displays and cuts long texts into sendable pieces.
 * The parser's events pass one by one through HtmlWriter, which appends tags and escaped text to a
 * single string; that string is then trimmed at its end and thinned of surplus line feeds.
 * Splitting is a separate step on bytes, which callers apply to the text they want to send.
 */
#include "telegram/html.hpp"

#include "documents/markdown_events.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::telegram {

namespace {

using documents::MdEvent;
using Kind = MdEvent::Kind;

// Writes in one pass and never goes back over its output. What a closing event needs to know is
// kept in the two stacks and the code flag, so events must arrive properly nested, each opened
// list, item or quote closed in turn.
class HtmlWriter {
public:
    explicit HtmlWriter(std::size_t reserve) { out_.reserve(reserve); }

    void event(const MdEvent& e) {
        if (e.end)
            close(e);
        else
            open(e);
    }

    // Moves the text out, so call it once, after the last event.
    std::string take() { return std::move(out_); }

private:
    void open(const MdEvent& e) {
        switch (e.kind) {
        case Kind::list:
            // A list inside a tight item follows its text on a line of its own.
            if (in_tight_item() && !out_.empty() && out_.back() != '\n') out_ += "\n";
            // Each list pushes its own flag, so a loose list inside a tight one is judged by
            // itself; the closing event pops both stacks.
            tight_lists_.push_back(e.tight);
            blocks_.push_back(Kind::list);
            break;
        case Kind::block_quote:
            out_ += "<i>";
            blocks_.push_back(Kind::block_quote);
            break;
        case Kind::heading: out_ += "<b>"; break;
        case Kind::code_block:
            // The text of this event is the code's language, possibly empty. The choice is
            // remembered because the closing event must write end tags that match.
            code_inside_pre_ = !e.text.empty();
            out_ += code_inside_pre_ ? "<pre><code class=\"language-" + escape_html(e.text) + "\">" : "<pre>";
            break;
        case Kind::item:
            // Ordered lists get the same bullet as unordered ones; item numbers aren't written.
            out_ += "\u2022 ";
            blocks_.push_back(Kind::item);
            break;
        case Kind::table_row: out_ += "\n"; break;
        case Kind::emphasis: out_ += "<i>"; break;
        case Kind::strong: out_ += "<b>"; break;
        case Kind::strikethrough: out_ += "<s>"; break;
        case Kind::link: out_ += "<a href=\"" + escape_html(e.text) + "\">"; break;
        case Kind::text: out_ += escape_html(e.text); break;
        case Kind::code: out_ += "<code>" + escape_html(e.text) + "</code>"; break;
        case Kind::html:
        // Raw HTML in the Markdown is escaped and so appears as text, instead of being read by
        // Telegram as tags.
        case Kind::inline_html: out_ += escape_html(e.text); break;
        case Kind::soft_break: out_ += "\n"; break;
        case Kind::hard_break: out_ += "\n\n"; break;
        case Kind::rule: out_ += "\n---\n\n"; break;
        // The parser reads task-list markers; Telegram gets them back as the text they were.
        case Kind::task_marker: out_ += e.checked ? "[x] " : "[ ] "; break;
        default: break;
        }
    }

    void close(const MdEvent& e) {
        switch (e.kind) {
        // Tight list items hold their text without paragraph breaks.
        case Kind::paragraph:
            // In a loose item or outside lists a paragraph ends with a blank line. In a tight item
            // the closing item adds the only line feed.
            if (!in_tight_item()) out_ += "\n\n";
            break;
        case Kind::heading: out_ += "</b>\n\n"; break;
        case Kind::block_quote:
            out_ += "</i>\n\n";
            pop_block();
            break;
        case Kind::code_block:
            out_ += code_inside_pre_ ? "</code></pre>\n\n" : "</pre>\n\n";
            code_inside_pre_ = false;
            break;
        case Kind::list:
            out_ += "\n";
            pop_block();
            if (!tight_lists_.empty()) tight_lists_.pop_back();
            break;
        case Kind::item:
            out_ += "\n";
            pop_block();
            break;
        // Telegram's HTML has no table tags, so a tab ends each cell and line feeds set the rows
        // apart.
        case Kind::table_cell: out_ += "\t"; break;
        case Kind::table_row: out_ += "\n"; break;
        case Kind::emphasis: out_ += "</i>"; break;
        case Kind::strong: out_ += "</b>"; break;
        case Kind::strikethrough: out_ += "</s>"; break;
        case Kind::link: out_ += "</a>"; break;
        default: break;
        }
    }

    // Only the innermost open block counts: a block quote inside a tight item puts its own kind on
    // top, so its paragraphs get their breaks again.
    bool in_tight_item() const {
        return !blocks_.empty() && blocks_.back() == Kind::item && !tight_lists_.empty() && tight_lists_.back();
    }
    void pop_block() {
        if (!blocks_.empty()) blocks_.pop_back();
    }

    std::string out_;
    bool code_inside_pre_ = false;
    std::vector<Kind> blocks_;       // the open lists, items and block quotes
    std::vector<bool> tight_lists_;  // per open list
};

// Keeps at most two line feeds in a row, that is one blank line: four between two words become
// two. Blocks can therefore write their own breaks without regard to their neighbours.
std::string collapse_line_feed_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (char c : text) {
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) out += c;
    }
    return out;
}

}  // namespace

// Reads the input once and writes to a new string, so the ampersand of an entity written here
// isn't escaped again. Text that already holds entities does get its ampersands escaped.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string to_telegram_html(std::string_view markdown) {
    // The Markdown's size is only a first reservation; tags and entities can make the result
    // longer.
    HtmlWriter writer(markdown.size());
    for (const MdEvent& e : documents::parse_markdown(markdown)) writer.event(e);
    std::string html = writer.take();
    return collapse_line_feed_runs(text::trim_end_white_space(html));
}

// The pieces joined together give back the whole text, line feeds included. A text of exactly 4096
// bytes stays in one piece, and an empty text yields one empty piece.
std::vector<std::string> split_message(std::string_view text) {
    std::vector<std::string> parts;
    while (text.size() > max_message_bytes) {
        std::size_t window_end = utf8::char_start_at_or_before(text, max_message_bytes);
        std::string_view window = text.substr(0, window_end);
        std::size_t cut = window.size();
        // The break stays with the earlier piece. For 5000 bytes whose last blank line in the
        // window starts at 3000, the cut is 3002, leaving 1998 bytes for the final piece.
        if (auto blank = window.rfind("\n\n"); blank != std::string_view::npos)
            cut = blank + 2;
        else if (auto line_end = window.rfind('\n'); line_end != std::string_view::npos)
            cut = line_end + 1;
        // A cut of zero would remove nothing and the loop would never end.
        if (cut == 0) cut = max_message_bytes;  // no character starts in the window: not UTF-8
        parts.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    parts.emplace_back(text);
    return parts;
}

}  // namespace kestrova::telegram

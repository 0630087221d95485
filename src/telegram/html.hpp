#pragma once

#include <string>
#include <string_view>
#include <vector>

// A claw's Markdown answer as Telegram shows it: the HTML subset the Bot API
// accepts, in messages no longer than its limit.
namespace kestrova::telegram {

inline constexpr std::size_t max_message_bytes = 4096;

// "&", "<" and ">" as entities; quotes stay as they are.
std::string escape_html(std::string_view text);

// CommonMark with tables and strikethrough, written as Telegram HTML.
std::string to_telegram_html(std::string_view markdown);

// Pieces of at most max_message_bytes, cut after the last blank line, else
// after the last line end, else at a character boundary.
std::vector<std::string> split_message(std::string_view text);

}  // namespace kestrova::telegram

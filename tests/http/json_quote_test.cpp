#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/response.hpp"

namespace kestrova::http {
namespace {

// The escaping rules one byte at a time, as a JSON writer applies them.
std::string quote_byte_by_byte(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

TEST(JsonQuote, EscapesLikeAJsonWriter) {
    EXPECT_EQ(json_quote("a\"b\\c\n\x1b[0m\x7f"), R"("a\"b\\c\n\u001b[0m)"
                                                  "\x7f\"");
    const std::vector<std::string> texts = {
        "",
        "plain words that need nothing",
        "quote \" and backslash \\ side by side: \"\\\\\"",
        "\r\n\t\b\f\x01\x1f and ESC \x1b[31mred\x1b[0m",
        "multi-byte: é ü 中文 𝄞 and an emoji 😀 between\ttabs",
        std::string(1000, 'A') + "\r\n" + std::string(77, 'B') + "\r\n",
    };
    for (const auto& text : texts) {
        EXPECT_EQ(json_quote(text), nlohmann::json(text).dump()) << text;
        std::string appended = "prefix";
        append_json_quoted(appended, text);
        EXPECT_EQ(appended, "prefix" + quote_byte_by_byte(text));
    }
}

TEST(JsonQuote, EveryByteAtEveryPositionOfAWord) {
    // Words of eight bytes are looked at at once: each byte value is tried at
    // each place in and around such a word, invalid UTF-8 included.
    for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, 'x');
            text[at] = static_cast<char>(value);
            text[(at + 7) % 20] = static_cast<char>(0xC3);  // a lead byte nearby
            ASSERT_EQ(json_quote(text), quote_byte_by_byte(text)) << "byte " << value << " at " << at;
            ASSERT_EQ(json_quote(text.substr(0, at + 1)), quote_byte_by_byte(text.substr(0, at + 1)));
        }
    }
}

TEST(ErrorAnswer, IsOneErrorKeyWithTheMessageEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"Not found", R"({"error":"Not found"})"},
        {"say \"hi\"\\\n\x01", R"({"error":"say \"hi\"\\\n\u0001"})"},
        {"caf\xC3\xA9", "{\"error\":\"caf\xC3\xA9\"}"},
        // A name read from the disk that is not UTF-8 still gives valid JSON.
        {"bad \xFF byte", "{\"error\":\"bad \xEF\xBF\xBD byte\"}"},
    };
    for (const auto& [message, body] : cases) {
        auto answer = error(404, message);
        EXPECT_EQ(answer.status, 404u);
        EXPECT_EQ(answer.headers.get("content-type"), "application/json");
        EXPECT_EQ(answer.body_text(), body) << message;
    }
}

}  // namespace
}  // namespace kestrova::http

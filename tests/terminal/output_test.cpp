/*
 * Checks the handling of terminal bytes without starting a process. Output is fed in pieces to a
 * decoder or an OutputProcessor, and the tests look at the text passed on, the replies meant for
 * the child, and the state kept from piece to piece. That state matters most where a character or
 * an escape sequence is cut between two reads. The last tests cover the stored side: the limited
 * scrollback and the text replayed from it.
 */
#include <gtest/gtest.h>

#include "support/pattern.hpp"
#include "terminal/output_processor.hpp"
#include "terminal/replay.hpp"
#include "terminal/scrollback.hpp"
#include "util/base64.hpp"

namespace kestrova::terminal {
namespace {

const std::string fffd = "\xEF\xBF\xBD";
const std::string esc = "\x1b";
const std::string st = "\x1b\\";

std::string request(const std::string& metadata, const std::string& type, const std::string& end = st) {
    return esc + "]5522;" + metadata + ";" + util::base64_encode(type) + end;
}

// The processor is built from ready and image and so must stay declared after them. The test holds
// the same shared objects, which lets it put an image in and see what the processor changed.
struct Pump {
    std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<PendingImage> image = std::make_shared<PendingImage>();
    OutputProcessor processor{ready, image};

    OutputStep feed(std::string_view bytes) { return processor.feed(std::string(bytes)); }
};

// An unfit byte ends the started character with one U+FFFD and is then decoded afresh, so E2 82
// followed by "A" gives U+FFFD and "A". ED allows only 80 to 9F next, so in ED A0 80 each byte is
// replaced separately.
TEST(Utf8Stream, PiecesAreDecodedWholeAndInvalidBytesReplaced) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> texts;
    } cases[] = {
        {{"ab", "c"}, {"ab", "c"}},
        // A 4-byte character cut after each of its bytes comes out whole with its last byte.
        {{"x\xF0", "\x9F", "\x98", "\x80y"}, {"x", "", "", "\xF0\x9F\x98\x80y"}},
        {{"a\xFF"
          "b"},
         {"a" + fffd + "b"}},
        {{"\xE2\x82", "A"}, {"", fffd + "A"}},
        {{"\xC0\xAF"}, {fffd + fffd}},
        {{"\xED\xA0\x80"}, {fffd + fffd + fffd}},
        {{"\xE2\x82\xAC\xE2"}, {"\xE2\x82\xAC"}},
    };
    for (const auto& c : cases) {
        Utf8Stream stream;
        std::vector<std::string> texts;
        for (const auto& piece : c.pieces) texts.push_back(stream.decode(piece));
        EXPECT_EQ(texts, c.texts);
    }
    // With no later piece to wait for, a character cut at the end is dropped, not replaced.
    EXPECT_EQ(decode_utf8_lossy("ok\xE2\x82"), "ok");
}

// The well-formed sequences of the Unicode standard, one byte at a time: the
// longest start of a sequence that an unfit byte cuts becomes one U+FFFD; a
// start cut by the end of the bytes is left over.
struct Decoded {
    std::string text;
    std::string rest;
};
Decoded decode_byte_by_byte(std::string_view s) {
    Decoded d;
    std::size_t i = 0;
    while (i < s.size()) {
        auto lead = static_cast<unsigned char>(s[i]);
        // Stays 0 for a byte that can never start a character: a lone continuation byte, C0, C1,
        // or F5 and above.
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the byte after the lead
        if (lead < 0x80) {
            d.text.push_back(s[i++]);
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) need = 1;
        if (lead >= 0xE0 && lead <= 0xEF) need = 2;
        if (lead >= 0xF0 && lead <= 0xF4) need = 3;
        // These limits on the second byte shut out overlong forms after E0 and F0, surrogates
        // after ED, and values above U+10FFFF after F4.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        if (need == 0) {
            d.text += fffd;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // Stops at the first unfit byte, at the end of the input or after need + 1 bytes; the
        // three outcomes are told apart below.
        for (; end < s.size() && end - i <= need; ++end) {
            auto c = static_cast<unsigned char>(s[end]);
            if (end == i + 1 ? c < low || c > high : c < 0x80 || c > 0xBF) break;
        }
        if (end - i == need + 1) {
            d.text.append(s.substr(i, end - i));
        } else if (end == s.size()) {
            d.rest = std::string(s.substr(i));
        } else {
            d.text += fffd;
        }
        // An unfit byte is not consumed, so it is tried again as a lead. For F0 80 the loop stops
        // at once because 80 is below 90; F0 becomes one U+FFFD and 80 then another.
        i = end;
    }
    return d;
}

TEST(Utf8Stream, AgreesWithAByteByByteDecoderAtEveryCutAndAlignment) {
    const std::vector<std::string> inputs = {
        "plain ASCII that runs past a couple of words",
        "é ü 中文 𝄞 😀 mixed with ascii",
        "\xC0\xAF overlong \xE0\x80\xAF and \xF0\x80\x80\xAF",
        "surrogate \xED\xA0\x80 and beyond \xF4\x90\x80\x80 and \xF5\x80",
        "lone \x80\xBF continuations, \xFE\xFF and cut \xE2\x82 off \xF0\x9F\x98",
        "ends in the middle of a character \xF0\x9F\x98",
        "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82",
    };
    for (const auto& input : inputs) {
        // The ASCII prefix moves the text against the eight-byte words that are checked at once.
        for (std::size_t shift = 0; shift < 9; ++shift) {
            const std::string whole = std::string(shift, '.') + input;
            const auto expected = decode_byte_by_byte(whole);
            ASSERT_EQ(decode_utf8_lossy(whole), expected.text) << whole;
            // Both cuts run over every position and may coincide or lie at the ends, so empty
            // pieces are tried as well.
            for (std::size_t first = 0; first <= whole.size(); ++first) {
                for (std::size_t second = first; second <= whole.size(); ++second) {
                    Utf8Stream stream;
                    std::string text = stream.decode(std::string_view(whole).substr(0, first));
                    // The middle piece goes through decode_owned, which must pick up what decode
                    // carried over and leave its own rest for the next call.
                    text += stream.decode_owned(whole.substr(first, second - first));
                    text += stream.decode(std::string_view(whole).substr(second));
                    ASSERT_EQ(text, expected.text) << whole << " cut at " << first << " and " << second;
                    ASSERT_EQ(stream.carry(), expected.rest);
                }
            }
        }
    }
}

TEST(OutputProcessor, ReadyOnceEvenWhenTheMarkerIsSplit) {
    Pump p;
    EXPECT_FALSE(p.feed("prompt \x1b[?20").became_ready);
    auto step = p.feed("04h$ ");
    EXPECT_TRUE(step.became_ready);
    // The marker is only watched for; its bytes still reach the clients.
    EXPECT_EQ(step.output, "04h$ ");
    EXPECT_TRUE(p.ready->load());
    EXPECT_FALSE(p.feed("\x1b[?2004h").became_ready);
}

TEST(OutputProcessor, WorkingFolderReports) {
    {
        Pump p;
        auto step = p.feed(esc + "]7;file://host/C:/Users/me%20x" + st + "$ ");
        // The host is left out and "%20" becomes a space, while the report itself stays in the
        // output.
        EXPECT_EQ(step.cwd, "/C:/Users/me x");
        EXPECT_EQ(step.output, esc + "]7;file://host/C:/Users/me%20x" + st + "$ ");
    }
    {
        Pump p;
        EXPECT_FALSE(p.feed(esc + "]7;file://host/ho").cwd);
        EXPECT_EQ(p.feed("me/a\a").cwd, "/home/a");
    }
    {
        // Another scheme stays in the tail and hides a later report until the tail is cut past it.
        Pump p;
        EXPECT_FALSE(p.feed(esc + "]7;http://host/x" + st).cwd);
        EXPECT_FALSE(p.feed(esc + "]7;file://host/y" + st).cwd);
        p.feed(std::string(4200, 'z'));
        EXPECT_EQ(p.feed(esc + "]7;file://host/z" + st).cwd, "/z");
    }
    {
        Pump p;
        EXPECT_FALSE(p.feed(esc + "]7;file://host/%FF" + st).cwd) << "not UTF-8 once decoded";
    }
    {
        // A report cut between two long pieces of output.
        Pump p;
        EXPECT_FALSE(p.feed(std::string(5000, 'z') + esc + "]7").cwd);
        EXPECT_EQ(p.feed(";file://host/srv" + st + std::string(5000, 'z')).cwd, "/srv");
    }
}

TEST(OutputProcessor, ClipboardListingThenImageThenRefusal) {
    Pump p;
    std::string image;
    for (int i = 0; i < 10000; ++i) image.push_back(static_cast<char>(i));
    p.image->put(image);

    auto listing = p.feed("a" + request("type=read", ".") + "b");
    // The request is cut out of the output, and the text on both sides of it closes up.
    EXPECT_EQ(listing.output, "ab");
    ASSERT_EQ(listing.replies.size(), 1u);
    auto m = test::search_groups(listing.replies[0], "status=OK:pw=([A-Za-z0-9+/=]+)");
    ASSERT_TRUE(m);
    std::string token = (*m)[1];
    EXPECT_EQ(util::base64_decode(token)->size(), 36u);
    EXPECT_NE(listing.replies[0].find("type=read:status=DATA:mime=" + util::base64_encode("image/png")),
              std::string::npos);

    auto answer = p.feed(request("type=read:pw=" + token, "image/png", "\a"));
    EXPECT_EQ(answer.output, "");
    ASSERT_EQ(answer.replies.size(), 1u);
    std::string got;
    std::size_t slices = 0;
    const std::string& reply = answer.replies[0];
    const std::string data = "DATA:mime=" + util::base64_encode("image/png") + ";([A-Za-z0-9+/=]+)";
    for (const auto& m : test::all_matches(reply, data)) {
        // Each slice is decoded separately, so each must be complete base64 by itself.
        got += *util::base64_decode(m[1]);
        ++slices;
    }
    EXPECT_EQ(slices, 3u);
    EXPECT_EQ(got, image);
    // Handing out the image uses it up, so the same request is refused below.
    EXPECT_FALSE(p.image->waiting());

    auto again = p.feed(request("type=read:pw=" + token, "image/png"));
    ASSERT_EQ(again.replies.size(), 1u);
    EXPECT_EQ(again.replies[0], esc + "]5522;type=read:status=EPERM" + st);
}

TEST(OutputProcessor, ClipboardAnswersWithoutAListing) {
    Pump p;
    auto empty = p.feed(request("type=read", "image/png"));
    ASSERT_EQ(empty.replies.size(), 1u);
    // 58 is the length of an OK sequence (28) plus a DONE sequence (30), which leaves no room for
    // data: with no image waiting, the program still gets an answer.
    EXPECT_EQ(empty.replies[0].size(), 58u);

    p.image->put("IMG");
    // An image request without a token is served too, here even under another image type.
    auto direct = p.feed(request("type=read", "image/jpeg"));
    ASSERT_EQ(direct.replies.size(), 1u);
    EXPECT_NE(direct.replies[0].find(util::base64_encode("IMG")), std::string::npos);

    // A token nobody handed out.
    p.image->put("IMG");
    auto forged = p.feed(request("type=read:pw=Zm9v", "image/png"));
    EXPECT_EQ(forged.replies[0], esc + "]5522;type=read:status=EPERM" + st);
    // A refused token must not use up the image.
    EXPECT_TRUE(p.image->waiting());
}

TEST(OutputProcessor, OtherClipboardSequencesPassOrVanishUnanswered) {
    Pump p;
    auto text = p.feed(request("type=read", "text/plain"));
    // A request for plain text is neither answered nor shown to the clients.
    EXPECT_TRUE(text.replies.empty());
    EXPECT_EQ(text.output, "");

    // This is a status and not a request, so it passes through untouched.
    std::string status = esc + "]5522;type=read:status=OK" + st;
    auto passed = p.feed(status);
    EXPECT_TRUE(passed.replies.empty());
    EXPECT_EQ(passed.output, status);

    // Without its end the sequence is passed on at once instead of being held back for the next
    // piece.
    std::string cut = esc + "]5522;type=read;" + util::base64_encode(".");
    auto unfinished = p.feed(cut);
    EXPECT_TRUE(unfinished.replies.empty());
    EXPECT_EQ(unfinished.output, cut);
}

// Only removed replies count as stripped, not the text before a clear or a cut character. In the
// fourth case the sizes are 7, 9, 3 and 3, which makes 22; the 9 is a reply that has lost its ESC
// and is dropped all the same. The fifth case stays whole because "12;" lacks its second number
// and "[?c" has none at all.
TEST(Replay, StartsAfterTheLastClearAndDropsQueryReplies) {
    struct Case {
        std::string scrollback;
        std::string text;
        std::size_t stripped;
    } cases[] = {
        {"A\x1b[2J\x1b[HB\x1b[H\x1b[JC", "C", 0},
        {"A\x1b[H\x1b[2J", "", 0},
        {"ls\x1b[12;40Rx", "lsx", 8},
        {"a\x1b[?1;2cb[?64;1;2c\x1b[I\x1b[Oc", "abc", 22},
        {"keep \x1b[12;R and [?c", "keep \x1b[12;R and [?c", 0},
        {"ok\xE2\x82", "ok", 0},
        {"a\xFF"
         "b",
         "a" + fffd + "b", 0},
    };
    for (const auto& c : cases) {
        auto replay = replay_text(c.scrollback);
        EXPECT_EQ(replay.text, c.text) << c.scrollback;
        EXPECT_EQ(replay.stripped, c.stripped) << c.scrollback;
    }
}

TEST(Scrollback, KeepsTheNewestBytesFromACharacterBoundary) {
    Scrollback scrollback(100 * 1024);
    std::string euro = "\xE2\x82\xAC";
    // 300000 bytes go into a limit of 102400, which is not a multiple of 3: 34133 whole characters
    // fit and make 102399 bytes. Keeping exactly the limit would begin the copy inside a
    // character.
    for (int i = 0; i < 100000; ++i) scrollback.append(euro);
    auto copy = scrollback.snapshot();
    EXPECT_LE(copy.size(), 100u * 1024);
    EXPECT_GE(copy.size(), 100u * 1024 - 2);
    EXPECT_EQ(copy.size() % 3, 0u);
    EXPECT_EQ(copy.substr(0, 3), euro);
    // The total counts all bytes ever appended, including those already dropped.
    EXPECT_EQ(scrollback.total_bytes(), 300000u);

    Scrollback small;
    small.append("abc");
    EXPECT_EQ(small.snapshot(), "abc");
}

}  // namespace
}  // namespace kestrova::terminal

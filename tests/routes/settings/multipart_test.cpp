/*
 * Drives MultipartReader over request bodies that arrive in pieces of a chosen size, and checks
 * the parts it yields, the refusals it gives and the limits it keeps. multipart_request builds the
 * request around a read function, and read_all_parts opens a reader and pulls each part's content
 * until the parts run out or a refusal comes. The limit tests use the reader's own read_all
 * instead, since they need its answer for one part that is too big.
 */
#include <gtest/gtest.h>

#include "http/multipart.hpp"
#include "support/io_threads.hpp"

namespace kestrova::http {
namespace {

// A request whose body arrives `chunk` bytes at a time.
Request multipart_request(std::string body, std::size_t chunk = 1 << 20,
                          std::string content_type = "multipart/form-data; boundary=XyZ") {
    auto req = Request::make("POST", "/upload");
    req.headers.set("content-type", std::move(content_type));
    auto source = std::make_shared<BodySource>();
    source->content_length = body.size();
    // The bytes and the read position sit behind a shared pointer, so they outlive this function
    // and copies of the read function go on from the same place.
    auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(body), 0);
    source->read = [state, chunk](std::string& out,
                                  std::size_t max) -> Task<std::expected<std::size_t, BodyReadError>> {
        auto& [bytes, pos] = *state;
        // The smallest of the three wins, so a read stays inside the body. Twelve bytes with a
        // chunk of 5 arrive as 5, 5, 2 and then 0, and that 0 marks the end.
        std::size_t n = std::min({max, chunk, bytes.size() - pos});
        out.append(bytes, pos, n);
        pos += n;
        co_return n;
    };
    // The request has to stay alive while it is read: a coroutine lambda reaches its captures
    // through the function object, and that is held by this source.
    req.body = source;
    return req;
}

// Keeps the head that next_part gave together with the content that the following reads collected.
struct ReadPart {
    MultipartPart head;
    std::string content;
};

// Every part with its content, or the rejection.
std::expected<std::vector<ReadPart>, Response> read_all_parts(Request& req) {
    return test::run_task([&]() -> Task<std::expected<std::vector<ReadPart>, Response>> {
        auto reader = MultipartReader::open(req);
        if (!reader) co_return std::unexpected(reader.error());
        std::vector<ReadPart> parts;
        for (;;) {
            auto next = co_await reader->next_part();
            if (!next) co_return std::unexpected(next.error());
            // There are two layers here: a failed result is a refusal, while a good result holding
            // nothing means the last part is behind us.
            if (!*next) co_return parts;
            ReadPart part{std::move(**next), {}};
            for (;;) {
                // Each read adds to what the part already holds, and 0 ends the part. At 7 bytes a
                // time the 16-byte content of the second part in two_parts needs at least three
                // reads before the closing 0, so content is also cut on the reader's output side.
                auto n = co_await reader->read(part.content, 7);
                if (!n) co_return std::unexpected(n.error());
                if (*n == 0) break;
            }
            parts.push_back(std::move(part));
        }
    });
}

// Puts the awkward forms into one body: text before the first boundary and after the last, blanks
// behind a boundary, escaped quotes in a file name, and content with line breaks and dashes that
// start like a boundary but are not one.
const std::string two_parts =
    "preamble to ignore\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "hello\r\n"
    "--XyZ  \r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"My \\\"Song\\\".WAV\"\r\n"
    "Content-Type: audio/wav\r\n"
    "\r\n"
    "RIFF\r\n--XyNot\r\n-\r\n"
    "--XyZ--\r\n"
    "epilogue";

TEST(MultipartReader, ReadsPartsWhateverTheChunking) {
    // A line break followed by the boundary takes 7 bytes, so chunks of 1, 2 and 5 always cut it,
    // and the reader has to hold back bytes that may yet turn out to be a boundary. A chunk of
    // 4096 is longer than the whole body.
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(64), std::size_t(4096)}) {
        auto req = multipart_request(two_parts, chunk);
        auto parts = read_all_parts(req);
        ASSERT_TRUE(parts) << parts.error().body_text();
        ASSERT_EQ(parts->size(), 2u) << chunk;
        EXPECT_EQ((*parts)[0].head.name, "title");
        EXPECT_FALSE((*parts)[0].head.file_name);
        EXPECT_EQ((*parts)[0].content, "hello");
        EXPECT_EQ((*parts)[1].head.name, "file");
        EXPECT_EQ((*parts)[1].head.file_name, "My \"Song\".WAV");
        EXPECT_EQ((*parts)[1].head.content_type, "audio/wav");
        EXPECT_EQ((*parts)[1].content, "RIFF\r\n--XyNot\r\n-") << chunk;
    }
}

TEST(MultipartReader, FileNameForms) {
    // A missing file name differs from an empty one. The starred form wins even when it comes
    // first, and its %C3%A9 becomes two UTF-8 bytes. Parameter names match in either case, and a
    // semicolon inside quotes does not end the value.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"form-data; name=file; filename=plain.wav", "plain.wav"},
        {"form-data; name=\"file\"; filename=\"\"", ""},
        {"form-data; name=\"file\"; filename*=UTF-8''caf%C3%A9.wav; filename=\"cafe.wav\"", "caf\xC3\xA9.wav"},
        {"FORM-DATA; NAME=\"file\"", std::nullopt},
        {"form-data; name=\"file\"; filename=\"a;b.wav\"", "a;b.wav"},
    };
    for (const auto& [disposition, expected] : cases) {
        auto req = multipart_request("--XyZ\r\nContent-Disposition: " + disposition + "\r\n\r\nx\r\n--XyZ--");
        auto parts = read_all_parts(req);
        ASSERT_TRUE(parts) << disposition;
        ASSERT_EQ(parts->size(), 1u);
        EXPECT_EQ((*parts)[0].head.name, "file") << disposition;
        EXPECT_EQ((*parts)[0].head.file_name, expected) << disposition;
    }
}

TEST(MultipartReader, Rejections) {
    const std::string boundary_text = "Invalid `boundary` for `multipart/form-data` request";
    // The body is well formed here, so the content type alone causes the refusal. An empty quoted
    // boundary counts as none.
    for (const char* type : {"multipart/form-data", "multipart/mixed; boundary=XyZ", "application/json",
                             "multipart/form-data; boundary=\"\""}) {
        auto req = multipart_request(two_parts, 1024, type);
        auto parts = read_all_parts(req);
        ASSERT_FALSE(parts) << type;
        EXPECT_EQ(parts.error().status, 400u);
        EXPECT_EQ(parts.error().body_text(), boundary_text);
    }
    auto no_type = Request::make("POST", "/upload", two_parts);
    EXPECT_EQ(read_all_parts(no_type).error().body_text(), boundary_text);

    const std::string parse_text = "Error parsing `multipart/form-data` request";
    // These all come with a good content type, so the refusal comes from the body and carries the
    // parse text instead of the boundary text.
    const std::string malformed[] = {
        "",                                                              // nothing at all
        "no boundary anywhere",                                          //
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx",  // ends inside a part
        "--XyZ\r\n\r\nx\r\n--XyZ--",                                     // a part without headers
        "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--",         // no disposition
        "--XyZ\r\nContent-Disposition: inline; name=\"a\"\r\n\r\nx\r\n--XyZ--",
        "--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--",            // no name
        "--XyZ\r\nContent-Disposition form-data\r\n\r\nx\r\n--XyZ--",             // no colon
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--",  // open quote
        "--XyZjunk\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ--",
        "--XyZ\r\n" + std::string(20000, 'h') + "\r\n\r\nx\r\n--XyZ--",  // endless head
    };
    for (const auto& body : malformed) {
        // Three bytes at a time also cut the faulty places across reads.
        auto req = multipart_request(body, 3);
        auto parts = read_all_parts(req);
        ASSERT_FALSE(parts) << body.substr(0, 60);
        EXPECT_EQ(parts.error().status, 400u);
        EXPECT_EQ(parts.error().body_text(), parse_text) << body.substr(0, 60);
    }
}

TEST(MultipartReader, HonoursTheRouteLimitAndStopsAtThePartLimit) {
    const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + std::string(1000, 'a') +
                             "\r\n--XyZ--\r\n";
    auto limited = multipart_request(body, 100);
    // The body is longer than 1000 bytes, so a limit of 500 is passed before the part can end. The
    // answer is 413 with its own text, which keeps a body that is too long apart from a malformed
    // one.
    limited.body_limit = BodyLimit::of(500);
    auto parts = read_all_parts(limited);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().status, 413u);
    EXPECT_EQ(parts.error().body_text(), "Failed to buffer the request body: length limit exceeded");

    // read_all gives up once the part passes its limit.
    auto req = multipart_request(body, 64);
    req.body_limit = BodyLimit::none();
    auto too_big = test::run_task([&]() -> Task<bool> {
        auto reader = MultipartReader::open(req);
        // read_all works on the current part, so next_part has to come first.
        co_await reader->next_part();
        auto small = co_await reader->read_all(999);
        // A part over its limit is no refusal: the outer result is good and the optional inside it
        // is empty. Here 1000 bytes meet a limit of 999.
        co_return small.has_value() && !small->has_value();
    });
    EXPECT_TRUE(too_big);
    auto exact = multipart_request(body);
    auto content = test::run_task([&]() -> Task<std::optional<std::string>> {
        auto reader = MultipartReader::open(exact);
        co_await reader->next_part();
        // The limit is inclusive, so 1000 bytes fit into 1000.
        co_return *co_await reader->read_all(1000);
    });
    EXPECT_EQ(content, std::string(1000, 'a'));
}

}  // namespace
}  // namespace kestrova::http

/*
 * Scans terminal output for OSC 5522 sequences, removes the read requests and builds their
 * answers. filter finds the sequences and copies the rest through, and answer decides on one
 * request at a time. The usual exchange takes two requests: a listing that hands out a token, then
 * an image request that brings it back. The expected token is kept between calls, so one responder
 * must serve one terminal throughout.
 */
#include "terminal/clipboard_responder.hpp"

#include "terminal/utf8_stream.hpp"
#include "util/ascii_text.hpp"
#include "util/base64.hpp"
#include "util/uuid.hpp"

namespace kestrova::terminal {

namespace {

constexpr std::string_view intro = "\x1b]5522;";
constexpr std::string_view string_terminator = "\x1b\\";
// Raw bytes before encoding. Each slice is encoded on its own: an image of 10000 bytes goes out as
// slices of 4096, 4096 and 1808 bytes.
constexpr std::size_t image_slice = 4096;

std::string sequence(std::string_view payload) {
    std::string s(intro);
    s += payload;
    s += string_terminator;
    return s;
}

std::string png_mime() { return util::base64_encode("image/png"); }

// A well-formed answer without data, so the program sees the read finish instead of waiting.
std::string empty_answer() { return sequence("type=read:status=OK") + sequence("type=read:status=DONE"); }

// Announces that a PNG is available and passes the token as "pw"; the DATA part names the type and
// carries no bytes.
std::string token_answer(std::string_view token) {
    return sequence("type=read:status=OK:pw=" + std::string(token)) +
           sequence("type=read:status=DATA:mime=" + png_mime()) + sequence("type=read:status=DONE");
}

std::string image_answer(std::string_view image) {
    std::string out = sequence("type=read:status=OK");
    const std::string mime = png_mime();
    for (std::size_t at = 0; at < image.size(); at += image_slice)
        out += sequence("type=read:status=DATA:mime=" + mime + ";" +
                        util::base64_encode(image.substr(at, image_slice)));
    return out + sequence("type=read:status=DONE");
}

// Walks the fields between colons and returns the first "pw=" value as a view into the metadata.
// An empty value still counts as a token, unlike a missing field.
std::optional<std::string_view> request_token(std::string_view metadata) {
    while (true) {
        auto colon = metadata.find(':');
        auto token = metadata.substr(0, colon);
        if (token.starts_with("pw=")) return token.substr(3);
        if (colon == std::string_view::npos) return std::nullopt;
        metadata.remove_prefix(colon + 1);
    }
}

// A "status=" marks an answer rather than a request, so such a sequence is left in the output.
bool is_read_request(std::string_view payload) {
    return payload.size() >= 9 && payload.starts_with("type=read") && payload.find("status=") == std::string_view::npos;
}

}  // namespace

std::string ClipboardResponder::filter(std::string owned, std::vector<std::string>& replies) {
    // Most output holds no such sequence and is returned without scanning or copying it piece by
    // piece.
    if (owned.find(intro) == std::string::npos) return owned;
    const std::string_view text = owned;
    std::string out;
    std::size_t pos = 0;
    while (true) {
        auto start = text.find(intro, pos);
        if (start == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, start - pos));
        std::size_t end = text.find(string_terminator, start);
        std::size_t terminator = string_terminator.size();
        if (end == std::string_view::npos) {
            end = text.find('\a', start);
            terminator = 1;
        }
        if (end == std::string_view::npos) {
            // Cut by the end of the read: passed on, not answered.
            out.append(text.substr(start));
            break;
        }
        auto payload = text.substr(start + intro.size(), end - start - intro.size());
        if (is_read_request(payload)) {
            if (auto reply = answer(payload); !reply.empty()) replies.push_back(std::move(reply));
        } else {
            // Copied whole, with its introducer and terminator.
            out.append(text.substr(start, end + terminator - start));
        }
        pos = end + terminator;
    }
    return out;
}

// The payload is metadata, a semicolon and the wanted type in base64: "type=read;Lg==" has the
// metadata "type=read" and the type ".", a listing request. Data that does not decode counts as an
// empty type and gets no answer.
std::string ClipboardResponder::answer(std::string_view payload) {
    auto semicolon = payload.find(';');
    auto metadata = payload.substr(0, semicolon);
    auto data = semicolon == std::string_view::npos ? std::string_view{} : payload.substr(semicolon + 1);
    auto token = request_token(metadata);
    auto decoded = util::base64_decode(data);
    const std::string type(util::trim_ascii_space(decode_utf8_lossy(decoded ? *decoded : std::string())));

    if (type == ".") {
        if (!image_->waiting()) return empty_answer();
        // A new listing replaces the earlier token, which is refused from then on.
        expected_token_ = util::base64_encode(util::uuid_v4());
        return token_answer(*expected_token_);
    }
    if (type.find("image/") == std::string::npos) return {};
    // A token that is sent must equal the expected one. A request without a token passes only
    // while none is expected. A refusal leaves both token and image in place.
    if (token ? expected_token_ != *token : expected_token_.has_value()) return sequence("type=read:status=EPERM");
    // The token is spent here, even if the image turns out to be gone below.
    expected_token_.reset();
    auto image = image_->take();
    if (!image) return empty_answer();
    return image_answer(*image);
}

}  // namespace kestrova::terminal

/*
 * Turns byte pieces into text, keeping a cut character in carry_ and putting it before the next
 * piece, so one stream's pieces must arrive in order.
 */
#include "terminal/utf8_stream.hpp"

#include "util/utf8.hpp"

namespace kestrova::terminal {

std::string Utf8Stream::decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + carry_.size());
    if (carry_.empty()) {
        std::size_t rest = utf8::append_lossy_complete(bytes, out);
        carry_.assign(bytes.substr(rest));
        return out;
    }
    std::string data = std::move(carry_);
    data.append(bytes);
    std::size_t rest = utf8::append_lossy_complete(data, out);
    carry_.assign(std::string_view(data).substr(rest));
    return out;
}

std::string Utf8Stream::decode_owned(std::string bytes) {
    // Held bytes belong before this text, so even valid input takes the full path while carry_ is
    // not empty.
    if (carry_.empty() && utf8::is_valid(bytes)) return bytes;
    return decode(bytes);
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    utf8::append_lossy_complete(bytes, out);
    return out;
}

}  // namespace kestrova::terminal

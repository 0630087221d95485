/*
 * Unpacks gzip data for the tests in a single zlib call.
 */
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrova::test {

// The content of a gzip stream of up to 4 MiB.
inline std::string gunzip(std::string_view in) {
    z_stream zs{};
    // 15 is the largest window; adding 16 makes zlib expect a gzip header.
    inflateInit2(&zs, 15 + 16);
    std::string out(1 << 22, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END also proves that the stream was complete.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

}  // namespace kestrova::test

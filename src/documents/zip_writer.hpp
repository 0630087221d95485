#pragma once

#include "documents/docx_error.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::documents {

// A ZIP archive built in memory; every entry deflated at level 6 with one
// shared MS-DOS time stamp.
class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    std::expected<void, DocxError> add(std::string_view name, std::string content);
    std::expected<std::string, DocxError> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrova::documents

#pragma once

#include <string_view>
#include <vector>

// The parameter arrays of one libpq call, pointing into texts the caller keeps.
// A text goes in text format, read by the server as a literal of the type given
// or inferred. A text that holds a NUL byte, which libpq would cut at that byte,
// goes whole in binary format (as `text` where the server was to infer the type),
// so the server judges the value it was given: PostgreSQL refuses NUL in text.
namespace kestrova::db::driver {

// libpq's Oid.
using PgTypeId = unsigned int;

class PgParamArrays {
public:
    void add(std::string_view text, PgTypeId type) {
        const bool whole = text.find('\0') != std::string_view::npos;
        types_.push_back(whole && type == 0 ? text_oid : type);
        values_.push_back(text.data());
        lengths_.push_back(static_cast<int>(text.size()));
        formats_.push_back(whole ? 1 : 0);
    }
    void add_null(PgTypeId type) {
        types_.push_back(type);
        values_.push_back(nullptr);
        lengths_.push_back(0);
        formats_.push_back(0);
    }

    int count() const { return static_cast<int>(values_.size()); }
    const PgTypeId* types() const { return types_.data(); }
    const char* const* values() const { return values_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

private:
    static constexpr PgTypeId text_oid = 25;
    std::vector<PgTypeId> types_;
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

}  // namespace kestrova::db::driver

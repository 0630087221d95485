#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova::record {

// Why a record could not be read. `text` is the reader's message ("missing
// field `id`", "invalid type: null, expected a string", "trailing comma", ...);
// readers of JSON text add the line and column at which they stopped.
struct ReadError {
    enum class Category { syntax, content };

    struct Segment {
        std::string key;        // a record or map key, or
        std::size_t index = 0;  // a list or array-form position
        bool is_index = false;
    };

    Category category = Category::content;
    std::string text;
    std::size_t line = 0;  // 0: no position (values read from a parsed document)
    std::size_t column = 0;
    std::vector<Segment> path;  // outermost first

    // "text at line L column C" (the text alone without a position).
    std::string message() const;
    // The path to the failing value, keys joined by dots and positions in
    // brackets: "projects[2].sortOrder"; empty at the top level.
    std::string path_text() const;
    // "path: message", or the message alone at the top level.
    std::string describe() const;
    bool is_syntax() const { return category == Category::syntax; }
};

}  // namespace kestrova::record

#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::yaml {

// One node of a YAML document. Scalars keep the text as written (after
// quoting, escapes and folding are resolved) and their style, so that readers
// can tell the plain value ~ from the quoted text "~". Aliases are replaced by
// a copy of the node they refer to.
struct Node {
    enum class Kind { scalar, sequence, mapping };
    enum class Style { plain, single_quoted, double_quoted, literal, folded };

    Kind kind = Kind::scalar;
    Style style = Style::plain;
    std::string value;                           // scalar
    std::vector<Node> items;                     // sequence
    std::vector<std::pair<Node, Node>> entries;  // mapping, in document order, repeated keys kept
    std::size_t line = 0;                        // from 1

    bool is_scalar() const { return kind == Kind::scalar; }
    // A plain scalar that YAML reads as null: empty, "~", "null", "Null" or "NULL".
    bool is_null() const;
};

struct YamlError {
    std::string message;
    bool no_document = false;  // the text holds no document at all
};

// Parses text that holds exactly one YAML document. Fails for text without a
// document (empty, or only comments), for more than one document, for malformed
// YAML, for nesting deeper than 128 levels and for documents whose aliases
// would expand beyond 100,000 nodes.
std::expected<Node, YamlError> parse_document(std::string_view text);

}  // namespace kestrova::yaml

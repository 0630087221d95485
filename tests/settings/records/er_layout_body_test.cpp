// The diagram-layout body: node positions in object or array form.

#include <gtest/gtest.h>

#include "record/api.hpp"
#include "routes/db/requests.hpp"

namespace kestrova::settings {
namespace {

using routes::db::PatchErLayoutBody;

// The positions read from `positions`, as "id:x:y" joined by spaces, or the
// failing path and the reader's message.
std::string read_positions(const std::string& positions) {
    // The argument is raw JSON spliced into the body, so a case can hold a malformed shape as
    // easily as a good one.
    auto body = record::from_text<PatchErLayoutBody>(R"({"dbName":"d","positions":)" + positions + "}");
    if (!body) return body.error().path_text() + ": " + body.error().text;
    std::string out;
    for (const auto& p : body->positions) {
        if (!out.empty()) out += ' ';
        // std::to_string prints a double with six decimals, hence "1.000000" in the expected
        // texts.
        out += p.id + ':' + std::to_string(p.x) + ':' + std::to_string(p.y);
    }
    return out;
}

TEST(ErLayoutBody, PositionsInBothFormsAndTheirRefusals) {
    // Both forms may be mixed in one list, and unknown keys are skipped with whatever they hold. A
    // wrong value is reported at the field's own path, positions[0].x, while a missing or repeated
    // field is reported at the object, positions[0]. With both `id` and `x` absent, `id` is the
    // one named.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", ""},
        {R"([{"id":"t","x":1,"y":-2.5,"extra":{"a":[1]}}])", "t:1.000000:-2.500000"},
        {R"([["t",1,2],{"y":4,"x":3,"id":"u"}])", "t:1.000000:2.000000 u:3.000000:4.000000"},
        {R"([["t",1]])", "positions[0]: invalid length 2, expected struct ErNodePosition with 3 elements"},
        {R"([{"id":"t","x":1}])", "positions[0]: missing field `y`"},
        {R"([{"y":1}])", "positions[0]: missing field `id`"},
        {R"([{"id":"t","x":"1","y":2}])", "positions[0].x: invalid type: string \"1\", expected f64"},
        {R"([{"id":"t","id":"u","x":1,"y":2}])", "positions[0]: duplicate field `id`"},
        {R"("t")", "positions: invalid type: string \"t\", expected a sequence"},
    };
    for (const auto& [positions, expected] : cases) EXPECT_EQ(read_positions(positions), expected) << positions;
}

}  // namespace
}  // namespace kestrova::settings

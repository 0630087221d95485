#include "settings/write.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "record/engine.hpp"
#include "settings/goal_map_codec.hpp"

namespace kestrova::settings {

namespace {

using record::WriteMode;
constexpr std::string_view keys_removed_from_answer[] = {"accessKeyHash", "sessionSecret", "vapidPrivateKey",
                                                         "pushSubscriptions"};

bool removed_from_answer(std::string_view key) {
    return std::find(std::begin(keys_removed_from_answer), std::end(keys_removed_from_answer), key) !=
           std::end(keys_removed_from_answer);
}

// The top-level members of the answer, in order: the members of the file form
// less the other secrets, then each removed key's place taken by the last member.
std::vector<std::size_t> answer_order(const AppSettings& s) {
    constexpr auto& keys = record::detail::field_keys<AppSettings>;
    constexpr auto& checks = record::detail::member_checks<AppSettings>;
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!checks[i](s, WriteMode::file)) continue;
        if (checks[i](s, WriteMode::answer) || removed_from_answer(keys[i])) order.push_back(i);
    }
    for (auto removed : keys_removed_from_answer) {
        auto it = std::find_if(order.begin(), order.end(), [&](std::size_t i) { return keys[i] == removed; });
        if (it == order.end()) continue;
        *it = order.back();
        order.pop_back();
    }
    return order;
}

template <class Sink>
void write_answer(Sink& sink, const AppSettings& s) {
    constexpr auto& writers = record::detail::member_writers<AppSettings, Sink>;
    sink.begin_object();
    for (std::size_t i : answer_order(s)) writers[i](sink, s, WriteMode::answer);
    sink.end_object();
}

}  // namespace

std::string write_settings_text(const AppSettings& s) { return record::to_file_text(s); }

std::string settings_answer_json(const AppSettings& s) {
    std::string out;
    out.reserve(4096);
    // The answer is the file less its secrets, numbers included: a float of a
    // stored layout reads back as the file has it.
    record::TextSink<false, record::FloatForm::file> sink(out);
    write_answer(sink, s);
    return out;
}

nlohmann::ordered_json settings_answer_value(const AppSettings& s) {
    record::ValueSink sink;
    write_answer(sink, s);
    return sink.take();
}

}  // namespace kestrova::settings

#pragma once

// The claw answers that are not records of the claws module itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "claws/records.hpp"
#include "record/schema.hpp"
#include "routes/claws/operations.hpp"
#include "settings/claw.hpp"

namespace kestrova::routes::claws {

// One claw of the listing: its definition and, while it runs, its runtime (null otherwise).
struct ClawListEntry {
    settings::ClawDefinition definition;
    std::optional<kestrova::claws::ClawStatus> runtime;
};

// {"records": [...]}, the shape of the operations listings.
template <class T>
struct RecordsAnswer {
    std::vector<T> records;
};

struct TriggeredAnswer {
    std::uint64_t triggered = 0;
};

// One history record of the operations pages with the texts of its file.
struct HistoryRecordAnswer {
    ClawHistoryRecord record;
    std::string payload;
    std::optional<std::string> result;
    std::optional<std::string> error;
};

}  // namespace kestrova::routes::claws

namespace kestrova::record {

template <>
struct Schema<routes::claws::ClawListEntry> {
    using R = routes::claws::ClawListEntry;
    static constexpr std::string_view type_name = "ClawListEntry";
    static constexpr auto fields = record::fields(field("definition", &R::definition), field("runtime", &R::runtime));
};

template <class T>
struct Schema<routes::claws::RecordsAnswer<T>> {
    using R = routes::claws::RecordsAnswer<T>;
    static constexpr std::string_view type_name = "RecordsAnswer";
    static constexpr auto fields = record::fields(field("records", &R::records));
};

template <>
struct Schema<routes::claws::TriggeredAnswer> {
    using R = routes::claws::TriggeredAnswer;
    static constexpr std::string_view type_name = "TriggeredAnswer";
    static constexpr auto fields = record::fields(field("triggered", &R::triggered));
};

template <>
struct Schema<routes::claws::HistoryRecordAnswer> {
    using R = routes::claws::HistoryRecordAnswer;
    static constexpr std::string_view type_name = "HistoryRecordAnswer";
    static constexpr auto fields = record::fields(field("record", &R::record), field("payload", &R::payload),
                                                  field("result", &R::result), field("error", &R::error));
};

}  // namespace kestrova::record

#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace kestrova::logging {

// Which records pass: directives "level", "target" or "target=level", joined by
// commas. The most specific directive whose name starts the record's target
// decides; without any directive only errors pass.
class LogFilter {
public:
    // Unreadable parts are reported on `warnings` as one line each and ignored.
    static LogFilter parse(std::string_view spec, std::ostream& warnings);

    spdlog::level::level_enum level_for(std::string_view target) const;

private:
    struct Directive {
        std::optional<std::string> target;
        spdlog::level::level_enum level;
    };
    std::vector<Directive> directives_;  // shortest target first
};

// Installs the process logger once: records go to standard error, filtered by
// KESTROVA_LOG, coloured as KESTROVA_LOG_STYLE says ("auto" when unset,
// "always", "never"). Each line reads "[<UTC time> <LEVEL> <target>] message".
void install();
// The same with a given filter and sink (tests). Installing again replaces
// the sink and the filter of every logger, also of those already handed out.
void install(const LogFilter& filter, spdlog::sink_ptr sink);

// The logger of one target, such as "kestrova::web_client".
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace kestrova::logging

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

// Sets (or, with nullopt, unsets) environment variables for one test and puts
// the old values back when it goes, the last change first.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kestrova::test

#include "routes/telegram/answers.hpp"

#include <nlohmann/json.hpp>

#include "record/api.hpp"
#include "routes/json_answer.hpp"

namespace kestrova::routes::telegram {

http::Response test_result_answer(const std::expected<std::string, std::string>& me) {
    kestrova::telegram::TelegramTestResult result;
    result.ok = me.has_value();
    if (me)
        result.botUsername = *me;
    else
        result.error = me.error();
    return http::json_text(200, record::to_json_text(result));
}

http::Response chats_answer(
    const std::expected<std::vector<kestrova::telegram::TelegramChatInfo>, std::string>& chats) {
    if (!chats) return http::text(502, chats.error());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& chat : *chats) out.push_back(record::to_value(chat));
    return json_answer(200, out);
}

}  // namespace kestrova::routes::telegram

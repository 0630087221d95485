/*
 * Defines the record reader that http::json_body needs for ApiKeyBody.
 */
#include "routes/commit_message/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::commit_message::ApiKeyBody)

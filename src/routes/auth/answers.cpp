/*
 * Hands the access-key status answer to the record engine's writer macro.
 */
#include "routes/auth/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::auth::AuthStatus)

/*
 * Turns answer records into JSON responses with status 200, keeping the template bodies here and
 * instantiating them for a fixed list of types.
 */
#include "routes/git/history_answers.hpp"

#include "record/engine.hpp"

// Other source files see only the declaration of history_answer, so a type missing from the list
// at the end of the file compiles there but fails to link.
#define KESTROVA_HISTORY_ANSWER(T) \
    KESTROVA_RECORD_WRITER(T)      \
    template kestrova::http::Response kestrova::routes::git::history_answer<T>(const T&);

namespace kestrova::routes::git {

template <class T>
http::Response history_answer(const T& value) {
    return http::json_text(200, record::to_json_text(value));
}

template <class T>
http::Response history_list_answer(const std::vector<T>& values) {
    return http::json_text(200, record::to_json_text(values));
}

// The list form is instantiated by hand, outside the macro, and only for commit files; another
// element type needs its own line.
template http::Response history_list_answer<kestrova::git::CommitFile>(const std::vector<kestrova::git::CommitFile>&);

}  // namespace kestrova::routes::git

KESTROVA_HISTORY_ANSWER(kestrova::routes::git::log::LogGraphResponse)
KESTROVA_HISTORY_ANSWER(kestrova::routes::git::log::CountAnswer)
KESTROVA_HISTORY_ANSWER(kestrova::routes::git::log::AuthorsAnswer)
KESTROVA_HISTORY_ANSWER(kestrova::routes::git::log::CommitDetail)
KESTROVA_HISTORY_ANSWER(kestrova::git::CommitFile)
KESTROVA_HISTORY_ANSWER(kestrova::git::FetchResponse)
KESTROVA_HISTORY_ANSWER(kestrova::git::PullResponse)
KESTROVA_HISTORY_ANSWER(kestrova::git::PushResponse)
KESTROVA_HISTORY_ANSWER(kestrova::git::ValidateGitRemoteResponse)
KESTROVA_HISTORY_ANSWER(kestrova::routes::git::remote::RemotesAnswer)
KESTROVA_HISTORY_ANSWER(kestrova::routes::git::submodules::SubmoduleDiff)

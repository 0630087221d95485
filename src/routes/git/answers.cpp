/*
 * Turns a record into a JSON answer with a given status, and fixes the set of record types for
 * which this is possible. The template's body is visible only here, while other sources see just
 * its declaration. They therefore link against the explicit instantiations listed below.
 */
#include "routes/git/answers.hpp"

#include <vector>

#include "git/blame.hpp"
#include "git/branch_refs.hpp"
#include "git/conflicts_view.hpp"
#include "git/diff_content.hpp"
#include "git/numstat.hpp"
#include "git/operations.hpp"
#include "git/rebase.hpp"
#include "git/status_record.hpp"
#include "git/submodule_list.hpp"
#include "record/engine.hpp"

namespace kestrova::routes::git {

template <class T>
http::Response record_answer(unsigned status, const T& value) {
    return http::json_text(status, record::to_json_text(value));
}

// An answer of a new type needs its own line here, besides a schema; without it the calling code
// compiles but fails at link time.
template http::Response record_answer(unsigned, const DiffText&);
template http::Response record_answer(unsigned, const BranchDeleted&);
template http::Response record_answer(unsigned, const StashCheckout&);
template http::Response record_answer(unsigned, const IgnorePatternAdded&);
template http::Response record_answer(unsigned, const TrackedAnswer&);
template http::Response record_answer(unsigned, const CommitRefused&);
template http::Response record_answer(unsigned, const std::vector<std::string>&);
// The name is written out from kestrova because a plain git:: inside this namespace would find
// kestrova::routes::git instead.
template http::Response record_answer(unsigned, const std::vector<kestrova::git::BranchEntry>&);
template http::Response record_answer(unsigned, const kestrova::git::status::GitStatus&);
template http::Response record_answer(unsigned, const std::vector<kestrova::git::SubmoduleListEntry>&);
template http::Response record_answer(unsigned, const std::vector<kestrova::git::NameStatusEntry>&);
template http::Response record_answer(unsigned, const kestrova::git::DiffContent&);
template http::Response record_answer(unsigned, const kestrova::git::HeadContent&);
template http::Response record_answer(unsigned, const std::vector<kestrova::git::BlameEntry>&);
template http::Response record_answer(unsigned, const kestrova::git::ConflictContent&);
template http::Response record_answer(unsigned, const std::vector<kestrova::git::RebaseEntry>&);
template http::Response record_answer(unsigned, const kestrova::git::OperationResult&);

}  // namespace kestrova::routes::git

#include "routes/git/answers.hpp"

#include <vector>

#include "git/branch_refs.hpp"
#include "record/engine.hpp"

namespace kestrova::routes::git {

template <class T>
http::Response record_answer(unsigned status, const T& value) {
    return http::json_text(status, record::to_json_text(value));
}

template http::Response record_answer(unsigned, const DiffText&);
template http::Response record_answer(unsigned, const BranchDeleted&);
template http::Response record_answer(unsigned, const StashCheckout&);
template http::Response record_answer(unsigned, const IgnorePatternAdded&);
template http::Response record_answer(unsigned, const TrackedAnswer&);
template http::Response record_answer(unsigned, const CommitRefused&);
template http::Response record_answer(unsigned, const std::vector<std::string>&);
template http::Response record_answer(unsigned, const std::vector<kestrova::git::BranchEntry>&);

}  // namespace kestrova::routes::git

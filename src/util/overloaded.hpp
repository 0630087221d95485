#pragma once

namespace kestrova::util {

// One visitor from several lambdas, for std::visit.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace kestrova::util

/*
 * Keeps a state beside an optional value, so that a key sent as null differs from one left out.
 * The optional is filled only in the value state.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace kestrova::record {

// A key of an update body: left out, sent as null, or sent with a value.
template <class T>
class Tristate {
public:
    enum class State : std::uint8_t { absent, null, value };

    Tristate() = default;
    static Tristate null() {
        Tristate t;
        t.state_ = State::null;
        return t;
    }
    static Tristate of(T v) {
        Tristate t;
        t.state_ = State::value;
        t.value_ = std::move(v);
        return t;
    }

    State state() const { return state_; }
    bool is_absent() const { return state_ == State::absent; }
    bool is_null() const { return state_ == State::null; }
    bool has_value() const { return state_ == State::value; }
    // Requires has_value(); the optional is dereferenced unchecked.
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }

    void set_null() {
        state_ = State::null;
        value_.reset();
    }
    // Default-constructs a fresh T, dropping any earlier value, and returns it to be filled in
    // place.
    T& emplace() {
        state_ = State::value;
        return value_.emplace();
    }

    // Compares state first, so absent and null are unequal though both hold no value.
    friend bool operator==(const Tristate&, const Tristate&) = default;

private:
    State state_ = State::absent;
    std::optional<T> value_;
};

}  // namespace kestrova::record

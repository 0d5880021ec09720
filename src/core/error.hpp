#pragma once
// Expected failures are values: a Result<T> holds either a T or an Error. An Error has one message
// text and an optional chain of causes beneath it; only the top message is ever shown, logged or
// sent to the relay. Where a caller must tell failures apart, the error also carries a kind (a
// std::error_code of the producing module's own enum), so no caller ever compares message texts.

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace node::core {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)),
          kind_(cause.kind_),
          cause_(std::make_shared<Error>(std::move(cause))) {}
    // An error of `kind` whose text is the kind's own message.
    explicit Error(std::error_code kind) : message_(kind.message()), kind_(kind) {}

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    // What kind of failure this is; empty (value 0) for an error nobody needs to tell apart. A
    // context line put on top keeps the kind of the failure beneath it.
    const std::error_code& kind() const { return kind_; }

    // The message followed by each cause, joined with ": ", for diagnostics that want the whole
    // chain.
    std::string chain_text() const {
        std::string text = message_;
        for (const Error* c = cause(); c != nullptr; c = c->cause()) {
            text += ": ";
            text += c->message_;
        }
        return text;
    }

    // A new error with `message` on top and this one beneath it.
    Error context(std::string message) const& { return Error(std::move(message), *this); }
    Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

    friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

private:
    std::string message_;
    std::error_code kind_;
    std::shared_ptr<const Error> cause_;
};

template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, Error>);

public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
        Result(U&& value)
        : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

    T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& {
        assert(!ok());
        return *error_;
    }
    Error&& error() && {
        assert(!ok());
        return std::move(*error_);
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace node::core

#define NODE_CAT_INNER(a, b) a##b
#define NODE_CAT(a, b) NODE_CAT_INNER(a, b)

// NODE_TRY(auto x, expr): evaluates a Result; on failure returns its Error from the enclosing
// function, otherwise binds the value. NODE_CO_TRY does the same in a coroutine.
#define NODE_TRY(decl, expr)                                     \
    auto NODE_CAT(node_try_, __LINE__) = (expr);                 \
    if (!NODE_CAT(node_try_, __LINE__).ok())                     \
        return std::move(NODE_CAT(node_try_, __LINE__)).error(); \
    decl = std::move(NODE_CAT(node_try_, __LINE__)).value()

#define NODE_CO_TRY(decl, expr)                                     \
    auto NODE_CAT(node_try_, __LINE__) = (expr);                    \
    if (!NODE_CAT(node_try_, __LINE__).ok())                        \
        co_return std::move(NODE_CAT(node_try_, __LINE__)).error(); \
    decl = std::move(NODE_CAT(node_try_, __LINE__)).value()

// NODE_CHECK(expr): for a Status; returns its Error on failure.
#define NODE_CHECK(expr)                                 \
    do {                                                 \
        auto node_check_status = (expr);                 \
        if (!node_check_status.ok())                     \
            return std::move(node_check_status).error(); \
    } while (0)
#define NODE_CO_CHECK(expr)                                 \
    do {                                                    \
        auto node_check_status = (expr);                    \
        if (!node_check_status.ok())                        \
            co_return std::move(node_check_status).error(); \
    } while (0)

#pragma once
// The blocking pool: threads for work that would stall the runtime thread (hashing and copying
// large files, fsync, removing trees). `co_await pool.run(f)` runs f there and resumes the caller
// on its own executor with f's result or exception.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace node::rt {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t threads);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    template <typename F>
    boost::asio::awaitable<std::invoke_result_t<F>> run(F f) {
        using R = std::invoke_result_t<F>;
        std::exception_ptr failure;
        if constexpr (std::is_void_v<R>) {
            co_await run_erased([&] {
                try {
                    f();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<R> out;
            co_await run_erased([&] {
                try {
                    out.emplace(f());
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure)
                std::rethrow_exception(failure);
            co_return std::move(*out);
        }
    }

    // Waits for the queued work to finish and joins the threads; idempotent.
    void stop();

private:
    // Runs `work` (which must not throw) on a pool thread; the caller resumes on its executor.
    boost::asio::awaitable<void> run_erased(std::function<void()> work);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace node::rt

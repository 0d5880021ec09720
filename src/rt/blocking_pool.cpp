#include "rt/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace node::rt {

struct BlockingPool::Impl {
    explicit Impl(std::size_t threads) : pool(threads == 0 ? 1 : threads) {}
    asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() {
    stop();
}

void BlockingPool::stop() {
    impl_->pool.join();
}

namespace {

asio::awaitable<void> run_work(std::shared_ptr<std::function<void()>> work) {
    (*work)();
    co_return;
}

}  // namespace

asio::awaitable<void> BlockingPool::run_erased(std::function<void()> work) {
    // A coroutine spawned on the pool and awaited here: the work runs on a pool thread and the
    // completion is delivered through the caller's own executor.
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    co_await asio::co_spawn(impl_->pool.get_executor(), run_work(shared), asio::use_awaitable);
}

}  // namespace node::rt

#include "rt/runtime.hpp"

#include "rt/channel.hpp"
#include "rt/detail/memory.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <malloc.h>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::rt {
namespace {

using namespace std::chrono_literals;

// Where a block's address goes so that its allocation cannot be optimised away.
void* volatile kept_block = nullptr;

// Once a runtime has started, a large block gets a mapping of its own also after a block of the
// same size was freed: the allocator's threshold no longer rises with what is freed, which would
// carve the next large message from an arena and keep it resident.
TEST(Runtime, LargeBlocksStayMappedAfterOneWasFreed) {
    Runtime runtime(1);
    constexpr std::size_t size = 4 * large_block_bytes;
    kept_block = std::malloc(size);
    std::free(kept_block);
    const std::size_t mapped = ::mallinfo2().hblks;
    kept_block = std::malloc(size);
    EXPECT_EQ(::mallinfo2().hblks, mapped + 1);
    std::free(kept_block);
    kept_block = nullptr;
}

// Blocking work runs off the caller's thread and the caller resumes on its own thread with the
// result; an exception of the work reaches the caller.
TEST(BlockingPool, RunsElsewhereAndResumesHere) {
    BlockingPool pool(2);
    run_async([&]() -> asio::awaitable<void> {
        auto here = std::this_thread::get_id();
        auto there = co_await pool.run([] { return std::this_thread::get_id(); });
        EXPECT_NE(there, here);
        EXPECT_EQ(std::this_thread::get_id(), here);
        bool thrown = false;
        try {
            co_await pool.run([] { throw std::runtime_error("disk"); });
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "disk";
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(std::this_thread::get_id(), here);
    });
}

// A spawned task's exception becomes one reported error and never escapes the runtime thread;
// posted work from another thread runs on the runtime thread.
TEST(Runtime, TaskFailureIsReported) {
    std::promise<std::string> reported;
    set_task_error_handler([&](const std::string& task, const std::string& what) {
        reported.set_value(task + ": " + what);
    });
    {
        Runtime runtime(1);
        runtime.spawn(
            []() -> asio::awaitable<void> {
                throw std::runtime_error("bad frame");
                co_return;
            }(),
            "reader");
        auto text = reported.get_future();
        ASSERT_EQ(text.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(text.get(), "reader: bad frame");

        std::promise<std::thread::id> ran_on;
        runtime.post([&] { ran_on.set_value(std::this_thread::get_id()); });
        auto id = ran_on.get_future();
        ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
        EXPECT_NE(id.get(), std::this_thread::get_id());

        // The runtime still serves tasks after the failure.
        auto still = asio::co_spawn(
            runtime.executor(), []() -> asio::awaitable<int> { co_return 1; }, asio::use_future);
        ASSERT_EQ(still.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(still.get(), 1);
    }
    set_task_error_handler(nullptr);
}

}  // namespace
}  // namespace node::rt

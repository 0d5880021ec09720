/*
 * Checks that unpack_on_context_thread runs the function it is given on another thread, with a
 * stack of at least the promised size. The function's result, a context or an error, must come
 * back unchanged. What measure sees there reaches the test through two file-level variables, read
 * after the call has returned.
 */
#include "shell/detail/app_context.hpp"

#include "core/version.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

namespace node::shell {
namespace {

// Starts at 0 so that a failed attribute query in measure fails the size check instead of passing
// it.
std::size_t seen_stack = 0;
std::thread::id seen_thread;

core::Result<AppContext> measure() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &seen_stack);
        pthread_attr_destroy(&attributes);
    }
    seen_thread = std::this_thread::get_id();
    return generate_context();
}

core::Result<AppContext> broken() {
    return core::Error("no page");
}

// The context is made on a thread of its own with an 8 MiB stack, and comes back whole.
TEST(AppContext, UnpackedOnAThreadWithAnEightMebibyteStack) {
    const auto context = unpack_on_context_thread(measure);
    ASSERT_TRUE(context.ok()) << context.error().message();
    // At least, not exactly: the system may give a thread more stack than was asked for.
    EXPECT_GE(seen_stack, context_thread_stack_bytes);
    EXPECT_NE(seen_thread, std::this_thread::get_id());
    EXPECT_EQ(context->identifier, "com.quor.vane.node");
    EXPECT_EQ(context->version, core::product_version);
    EXPECT_EQ(context->product_name, "quor.vane node");
    EXPECT_EQ(context->executable_name, "quor.vane-node");
    EXPECT_EQ(context->window.label, "main");
    EXPECT_EQ(context->window.page, "index.html");
    EXPECT_EQ(context->window.width, 920);
    EXPECT_EQ(context->window.height, 760);
    EXPECT_EQ(context->window.min_width, 720);
    EXPECT_EQ(context->window.min_height, 600);
    EXPECT_EQ(context->window.max_width, 1280);
}

TEST(AppContext, AFailureOnTheThreadComesBack) {
    const auto context = unpack_on_context_thread(broken);
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(context.error().message(), "no page");
}

}  // namespace
}  // namespace node::shell

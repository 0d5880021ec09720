/*
 * Builds the application context and checks it before handing it out. The context can be made on a
 * separate thread with a chosen stack size while the caller blocks until that thread ends.
 */
#include "shell/detail/app_context.hpp"

#include "shell/detail/errc.hpp"

#include <pthread.h>

#include <optional>

namespace node::shell {

core::Result<AppContext> generate_context() {
    AppContext context;
    const WindowContext& w = context.window;
    if (context.identifier.empty() || w.page.empty())
        return core::Error("the application context names no identifier or page");
    // A max_width of 0 skips its test; with width 800, a min_width of 900 or a max_width of 600 is
    // refused.
    if (w.min_width > w.width || w.min_height > w.height ||
        (w.max_width > 0 && w.max_width < w.width))
        return core::Error("the window sizes of the application context contradict each other");
    return context;
}

namespace {

struct ThreadJob {
    core::Result<AppContext> (*make)();
    std::optional<core::Result<AppContext>> result;
};

void* run_job(void* data) {
    auto* job = static_cast<ThreadJob*>(data);
    job->result.emplace(job->make());
    return nullptr;
}

}  // namespace

core::Result<AppContext> unpack_on_context_thread(core::Result<AppContext> (*make)()) {
    ThreadJob job{make, std::nullopt};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return core::Error(Errc::context_thread_not_created);
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attributes, context_thread_stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, run_job, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!created)
        return core::Error(Errc::context_thread_not_created);
    // The join must come before the result is read and before this frame ends, since the thread
    // writes into the local `job`.
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace node::shell

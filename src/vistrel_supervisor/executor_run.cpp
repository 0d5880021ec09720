#include "vistrel_supervisor/detail/executor_run.hpp"

#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "proc/child.hpp"
#include "proc/exit_status.hpp"
#include "quorvane/locator.hpp"
#include "rt/task.hpp"
#include "vistrel_supervisor/detail/output_forwarding.hpp"

namespace node::vistrel_supervisor {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Keeps the given path when the absolute one cannot be worked out, so this step never fails a run
// by itself.
fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::absolute(path, ec);
    return ec ? path : out;
}

}  // namespace

fs::path work_folder_for(const fs::path& credential_file) {
    fs::path parent = credential_file.parent_path();
    // A bare file name such as "cred.json" has an empty parent path; "." names the current folder
    // explicitly.
    if (parent.empty())
        parent = ".";
    return parent / work_folder_name;
}

proc::Command executor_command(const fs::path& executable, const fs::path& credential_file,
                               const fs::path& work_folder, const std::string& engine,
                               std::size_t index, const std::string& version) {
    // An executable named without a folder would otherwise be looked up along PATH, and a relative
    // one taken from the work folder: neither is the file the runtime check found.
    proc::Command command(
        absolute_or_same(executable).string(),
        {"--credential-file", absolute_or_same(credential_file).string(), "--once", "--max-jobs",
         "1", "--start-index", std::to_string(index), "--version", version});
    const fs::path work = absolute_or_same(work_folder);
    command.env = {{std::string(workdir_variable), work.string()},
                   {std::string(engine_variable), engine}};
    command.cwd = work;
    // With no input attached, the executor cannot wait for a console. Both outputs have to be
    // pipes, because run_companion_cycle takes each one and fails the run when it is not there.
    command.stdin_mode = proc::Stdio::null;
    command.stdout_mode = proc::Stdio::pipe;
    command.stderr_mode = proc::Stdio::pipe;
    return command;
}

// Only exit code 0 is a success. Code 3 gives "Vistrel executor exited with 3", and a status that
// holds no code is reported as a signal.
core::Status exit_outcome(int wait_status) {
    const proc::ExitStatus status(wait_status);
    if (auto code = status.code()) {
        if (*code == 0)
            return {};
        return core::Error("Vistrel executor exited with " + std::to_string(*code));
    }
    return core::Error("Vistrel executor exited with a signal");
}

asio::awaitable<core::Status> run_companion_cycle(run_context::App app,
                                                  quorvane::EngineEnvironment engine_env,
                                                  std::atomic<std::size_t>& launch_counter,
                                                  fs::path credential_file,
                                                  vistrel::ExecutorCredentials creds,
                                                  fs::path executable, std::string version) {
    const std::size_t index = launch_counter.fetch_add(1);

    const fs::path work = work_folder_for(credential_file);
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec)
        co_return core::Error(ec.message());

    const std::string engine = co_await quorvane::resolve_quor_vane_binary(engine_env);

    auto executor = co_await asio::this_coro::executor;
    auto child = proc::Child::spawn(
        executor, executor_command(executable, credential_file, work, engine, index, version));
    if (!child.ok())
        co_return core::Error("Could not start Vistrel executor: " + child.error().message());

    auto out = child->take_stdout();
    if (!out)
        co_return core::Error("Vistrel executor stdout was unavailable");
    auto err = child->take_stderr();
    if (!err)
        co_return core::Error("Vistrel executor stderr was unavailable");

    rt::TaskHandle out_reader = rt::spawn_task(
        executor, forward_stdout(app, creds, std::move(*out)), "vistrel executor stdout");
    rt::TaskHandle err_reader =
        rt::spawn_task(executor, forward_stderr(app, std::move(creds), std::move(*err)),
                       "vistrel executor stderr");

    auto status = co_await child->wait();
    if (!status.ok())
        co_return core::Error(status.error().message());

    co_await out_reader.join();
    co_await err_reader.join();
    co_return exit_outcome(status->raw());
}

}  // namespace node::vistrel_supervisor

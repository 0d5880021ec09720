#pragma once
// What the companion service code takes from the application: where the configuration folder is,
// how requests to the service are made (the waits, and for tests an extra trusted CA), the sign-in
// it uses, the blocking pool for file work, and the environment variable that names a local
// executor. A plain struct, built from the run's application handle by the supervisor's
// `companion_options`; tests fill it with a temporary folder and the fakes' CA.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "deviceauth/account_service.hpp"
#include "rt/blocking_pool.hpp"
#include "rt/clock.hpp"
#include "rt/timings.hpp"

namespace node::vistrel {

struct VistrelOptions {
    config::AppDirs dirs = config::AppDirs::unknown();
    // The connect and inactivity limits of every request to the service.
    rt::Timings timings{};
    // PEM certificates trusted besides the built-in roots (tests only).
    std::string extra_ca_pem{};
    // Where a stale sign-in is refreshed, and the clock that judges it.
    deviceauth::AccountService account{};
    const rt::Clock* clock = &rt::system_clock();
    // The pairing credentials the node holds. The service may echo any of them, like the bearer
    // token, in an answer: every text and value made from an answer has them masked. Whoever makes
    // the request fills them from the executor credential file it has loaded.
    std::vector<std::string> held_credentials{};
    // Blocking file work of the installer goes here; without a pool it runs in place.
    rt::BlockingPool* pool = nullptr;
    // The process's own environment.
    static std::function<std::optional<std::string>(const std::string&)> process_environment();

    // The value of an environment variable, or none when unset; tests hand in their own. An empty
    // function means nothing is set.
    std::function<std::optional<std::string>(const std::string& name)> variable =
        process_environment();

    std::optional<std::string> env(const std::string& name) const {
        return variable ? variable(name) : std::nullopt;
    }
};

}  // namespace node::vistrel

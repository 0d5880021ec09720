#pragma once
// Every wait the system defines, in one value. Modules take a `Timings` (or the member they need)
// from their caller instead of writing the durations into their code, so tests shorten them and no
// test sleeps for real seconds.
//
// Adding a wait: add one member here with its production value as the initialiser and a comment
// naming who waits and why; read it from the `Timings` handed down to the module. Tests build
// `Timings{}` and overwrite the members they exercise, or start from `Timings::shortened()`.

#include <chrono>

namespace node::rt {

struct Timings {
    using ms = std::chrono::milliseconds;

    // How long discovery waits for a tool plug-in's manifest before leaving it out.
    ms plugin_manifest_query{3000};

    // Every member set to `each`, for tests that want nothing to take long.
    static Timings shortened(ms each = ms(50)) {
        Timings t;
        t.plugin_manifest_query = each;
        return t;
    }
};

}  // namespace node::rt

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
    // How long a graph artifact upload waits before its second and its third attempt.
    ms graph_upload_retry_first{250};
    ms graph_upload_retry_second{500};
    // How long the relay session waits after a connection ended before it connects again.
    ms relay_reconnect{3000};
    // The period of the relay connection's heartbeat pings.
    ms heartbeat_period{20000};
    // How long a request to the companion service may take to connect (name resolution, TCP and
    // TLS), and how long it may then go without a byte moving in either direction. There is no
    // limit on the whole exchange, so a large executor download still completes; these two keep a
    // stalled service from holding a console command or the supervisor's pass for ever.
    ms vistrel_connect{30000};
    ms vistrel_inactivity{120000};

    // Every member set to `each`, for tests that want nothing to take long.
    static Timings shortened(ms each = ms(50)) {
        Timings t;
        t.plugin_manifest_query = each;
        t.graph_upload_retry_first = each;
        t.graph_upload_retry_second = each;
        t.relay_reconnect = each;
        t.heartbeat_period = each;
        t.vistrel_connect = each;
        t.vistrel_inactivity = each;
        return t;
    }
};

}  // namespace node::rt

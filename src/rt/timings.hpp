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
    // The relay connection's bounds on its own end, none of which runs while it is idle: how long
    // a closing handshake waits for the relay to end TCP; how long the writer may go on sending
    // what is queued after a stop before the socket is closed under it; and how long data sent to
    // the relay may stay unacknowledged before the kernel ends the connection (TCP_USER_TIMEOUT;
    // with a ping every heartbeat period, a relay that vanished is noticed this long after).
    // `shortened` leaves them alone: a short drain would drop replies that tests wait for, and a
    // short user timeout would end healthy connections on a loaded machine; tests that exercise
    // them set them one by one.
    ms relay_close_limit{5000};
    ms relay_stop_grace{5000};
    ms relay_tcp_user_timeout{60000};
    // How long a relay connection's set-up may take from the name lookup to the end of the upgrade
    // answer (a refusal's body included); past it the attempt ends and the usual wait follows.
    // `shortened` leaves it alone too: a set-up on a loaded machine must not run out of it.
    ms relay_setup_limit{30000};
    // A live transcription session: the period at which its engine run looks at the engine's
    // exit, the idle and age limits and its deadlines; how long it waits for audio after the
    // engine is ready; how long it may run in all; and how long the engine has to finish after a
    // stop or after its own end event before it is killed. The limits relate to each other, so
    // `shortened` leaves them alone and live session tests set them one by one.
    ms live_asr_tick{100};
    ms live_asr_idle_limit{30000};
    ms live_asr_age_limit{14400000};
    ms live_asr_stop_grace{15000};
    // How long every HTTP request the node makes (the account service, the device-code poll,
    // downloads, uploads, the companion service) may take to connect (name resolution, TCP and
    // TLS), and how long it may then go without a byte moving in either direction. The inactivity
    // limit never ends a transfer that keeps moving, so a large download still completes; the two
    // keep a stalled peer from holding a refresh, a request's work or a console command for ever.
    // Neither arms a timer while no request runs. `shortened` leaves them alone: a short limit
    // would end healthy transfers on a loaded machine; tests that exercise them set them.
    ms http_connect{30000};
    ms http_inactivity{120000};
    // How long one whole exchange with the account service (a refresh, a device-code request or
    // poll) may take. Its answers are a few hundred bytes, so this bounds a service that trickles
    // one byte inside each inactivity limit, which would otherwise hold a refresh, and a stop
    // that waits for a refresh already sent, for ever. Left alone by `shortened`, as the two above.
    ms account_exchange{120000};
    // The companion executor supervisor's waits between passes: after an executor run or while
    // paused after a failure; while no project is enabled or the credential file is unusable;
    // after a failed runtime check; and while the device work gate is drained.
    ms vistrel_after_run{3000};
    ms vistrel_idle{5000};
    ms vistrel_missing_runtime{15000};
    ms vistrel_draining{30000};
    // The period of the companion service's activity feed poller.
    ms vistrel_activity_poll{5000};

    // Every member set to `each`, for tests that want nothing to take long.
    static Timings shortened(ms each = ms(50)) {
        Timings t;
        t.plugin_manifest_query = each;
        t.graph_upload_retry_first = each;
        t.graph_upload_retry_second = each;
        t.relay_reconnect = each;
        t.heartbeat_period = each;
        t.vistrel_after_run = each;
        t.vistrel_idle = each;
        t.vistrel_missing_runtime = each;
        t.vistrel_draining = each;
        t.vistrel_activity_poll = each;
        return t;
    }
};

}  // namespace node::rt

#!/usr/bin/env bash
# Runs a window test program on a virtual X display (Xvfb) in a D-Bus session of its own.
#   run-gui-test.sh <test program> [arguments...]
# The environment variable UI_TEST_APP names a second program the test starts. As root, the test
# runs as the unprivileged user "quorvane-test" (created once), from copies of both programs in a
# temporary folder, since the desktop stack is meant for an ordinary user session. Screenshots the
# test saves land in the current folder (ctest's build folder of these tests).
set -euo pipefail

program=$1
shift

# Listing the test cases needs no display.
for arg in "$@"; do
    if [[ $arg == --gtest_list_tests ]]; then
        exec "$program" "$@"
    fi
done

out_dir=$(pwd)
work=$(mktemp -d /tmp/ui-gui-test.XXXXXX)
# A helper process of the web view may still be writing its caches for a moment after the test
# ends; removing the folder is retried briefly and never decides the test's outcome.
cleanup() {
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf "$work" 2>/dev/null && return 0
        sleep 0.2
    done
    echo "note: could not remove $work" >&2
    return 0
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/config" "$work/cache" "$work/data" "$work/out" "$work/bin"

# xvfb-run -a picks a free display number, but two starts at the same moment can pick the same
# one; the window tests of one build folder take turns.
lock="$out_dir/.gui-test.lock"

run_env=(
    HOME="$work/home"
    XDG_CONFIG_HOME="$work/config"
    XDG_CACHE_HOME="$work/cache"
    XDG_DATA_HOME="$work/data"
    UI_TEST_OUTPUT_DIR="$work/out"
    PATH="$PATH"
    LANG="${LANG:-C.UTF-8}"
    # In sanitizer builds: GTK, fontconfig and WebKit keep allocations for the life of the process,
    # which LeakSanitizer reports at exit; the window tests check for memory errors only.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-}"
)

if [[ $(id -u) -ne 0 ]]; then
    run_env+=(UI_TEST_APP="${UI_TEST_APP:-}")
    status=0
    flock "$lock" env "${run_env[@]}" \
        xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
        dbus-run-session -- "$program" "$@" || status=$?
else
    user=quorvane-test
    flock /tmp/.quorvane-test-user.lock bash -c \
        "id -u $user >/dev/null 2>&1 || useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin $user"
    cp "$program" "$work/bin/"
    test_app=""
    if [[ -n ${UI_TEST_APP:-} ]]; then
        cp "$UI_TEST_APP" "$work/bin/"
        test_app="$work/bin/$(basename "$UI_TEST_APP")"
    fi
    chown -R "$user:" "$work"
    chmod 0700 "$work"
    run_env+=(UI_TEST_APP="$test_app" XDG_RUNTIME_DIR="$work/home")
    status=0
    (cd "$work" && flock "$lock" runuser -u "$user" -- env -i "${run_env[@]}" \
        xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
        dbus-run-session -- "$work/bin/$(basename "$program")" "$@") || status=$?
fi

shopt -s nullglob
for shot in "$work"/out/*.png; do
    cp "$shot" "$out_dir/"
done
exit "$status"

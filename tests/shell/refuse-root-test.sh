#!/usr/bin/env bash
# The node executable started as user 0 refuses to run: the refusal on standard error, the error
# dialog of a stand-in zenity, exit status 1. As root it runs directly; otherwise in a user
# namespace that maps the caller to user 0, which is what the node's own check reads.
#   refuse-root-test.sh <node executable>
set -euo pipefail
exe=$1
work=$(mktemp -d /tmp/refuse-root-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
cat >"$work/bin/zenity" <<'STANDIN'
#!/bin/sh
printf '%s\n' "$@" >"$(dirname "$0")/../zenity.args"
STANDIN
chmod +x "$work/bin/zenity"

runner=()
if [[ $(id -u) -ne 0 ]]; then
    runner=(unshare --user --map-root-user)
fi
status=0
env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" "${runner[@]}" "$exe" --background \
    2>"$work/err" >/dev/null || status=$?

fail() {
    echo "FAILED: $1" >&2
    echo "--- standard error:" >&2
    cat "$work/err" >&2
    exit 1
}
[[ $status -eq 1 ]] || fail "exit status $status, expected 1"
grep -qF 'quor.vane node: quor.vane node must not be run with sudo.' "$work/err" ||
    fail "no refusal on standard error"
[[ -f $work/zenity.args ]] || fail "no error dialog"
[[ $(head -n 2 "$work/zenity.args") == $'--error\n--title=quor.vane node' ]] ||
    fail "dialog arguments: $(cat "$work/zenity.args")"
echo "refused with status 1"

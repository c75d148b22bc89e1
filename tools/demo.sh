#!/usr/bin/env bash
# make demo: the real touchpanel in this terminal window, on two
# pseudo-terminals, talking to a scripted host and auxiliary device, with a
# simulated touch panel and the shipped screens (docs/demo.md).
#
#     tools/demo.sh [--rounds N] [--pace MS]
#
# It runs a private tmux server in this window: the terminal in a pane of
# 25 rows, the host's side of the conversation below it when the window has
# room (31 rows or more), otherwise in a second window (F2 switches). Keys
# and clicks on the terminal's pane touch the panel. Everything it starts
# (the tmux server, the terminal, the driver, its directory) is gone when it
# returns, and the window's settings are as they were.
#
# --rounds N plays the conversation N times and then leaves the host to you
# (default: for ever); --pace MS is how long each sight stays up (default
# 1500). TP_BUILD_DIR names the build to run (default: build/).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TP_BUILD_DIR:-$root/build}
bin=$build/bin
driver=$build/tools/touchpanel-demo
rounds=0
pace=1500

die() { echo "make demo: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
    case $1 in
        --rounds) [[ ${2:-} =~ ^[0-9]+$ ]] || die "--rounds takes a number"; rounds=$2; shift 2 ;;
        --pace) [[ ${2:-} =~ ^[0-9]+$ ]] || die "--pace takes a number of milliseconds"; pace=$2; shift 2 ;;
        *) die "usage: tools/demo.sh [--rounds N] [--pace MS]" ;;
    esac
done

for program in "$bin/touchpanel" "$bin/POP" "$driver"; do
    [ -x "$program" ] || die "$program is missing; run 'make build' first"
done
command -v tmux >/dev/null || die "tmux is needed: sudo apt-get install tmux"
[ -t 0 ] && [ -t 1 ] || die "the demo runs in a terminal window"
read -r rows cols < <(stty size)
[ "$cols" -ge 80 ] && [ "$rows" -ge 25 ] ||
    die "the terminal needs 80 columns and 25 rows; this window has $cols x $rows"

work=$(mktemp -d "${TMPDIR:-/tmp}/touchpanel-demo.XXXXXX")
socket=touchpanel-demo-$$
saved_tty=$(stty -g)
pids=()
socket_path=

tmux_() { env -u TMUX tmux -u -L "$socket" -f /dev/null "$@"; }

stop_all() {
    tmux_ kill-server >/dev/null 2>&1 || true
    # The panes' programs get SIGHUP from the server; wait until they are gone.
    local pid
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    pids=()
    # tmux leaves its socket behind when the server ends.
    if [ -n "$socket_path" ] && [ -S "$socket_path" ]; then rm -f "$socket_path"; fi
}

cleanup() {
    trap '' INT TERM HUP
    stop_all
    stty "$saved_tty" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Split when the window has room for the terminal's 25 rows, a border, the
# host's side and the status line; otherwise the host's side gets a window.
if [ "$rows" -ge 31 ]; then layout=split; else layout=windows; fi
help=" Touch: 1 0 4 5 8 9 C, A (OK), X, or click | Stop: Ctrl+C, then a key"
if [ "$layout" = windows ]; then help="$help | F2: host"; fi

# The driver: host, auxiliary device and panel. It writes "ports" once its
# pseudo-terminals are made.
# The terminal's conversation trace tells the driver how the terminal stopped.
printf -v driver_command '%q ' exec "$driver" --dir "$work" --rounds "$rounds" --pace "$pace" \
    --trace "$work/trace"
tmux_ new-session -d -s demo -n host -x "$cols" -y "$rows" -c "$work" "$driver_command"
pids+=("$(tmux_ display -p -t demo:host '#{pane_pid}')")
socket_path=$(tmux_ display -p '#{socket_path}')
# When either program ends, the whole demo ends.
tmux_ set -g exit-empty on
tmux_ set-hook -g pane-exited "kill-session -t demo"

# Only the demo's own keys: no prefix key, no tmux bindings but ours.
tmux_ set -g prefix None
tmux_ set -g prefix2 None
for table in root prefix copy-mode copy-mode-vi; do tmux_ unbind -a -T "$table"; done
tmux_ set -g escape-time 0
tmux_ set -g mouse on
tmux_ set -g bell-action any
tmux_ set -g visual-bell off
tmux_ set-environment -g TP_DEMO_CONTROL "$work/control"
if [ "$rows" -ge 26 ]; then
    tmux_ set -g status on
    tmux_ set -g status-style reverse
    tmux_ set -g status-left-length 200
    tmux_ set -g status-left "$help"
    tmux_ set -g status-right ""
    tmux_ set -g window-status-format ""
    tmux_ set -g window-status-current-format ""
else
    tmux_ set -g status off
fi
if [ "$layout" = windows ]; then tmux_ bind -n F2 next-window; fi

for _ in $(seq 100); do
    [ -f "$work/ports" ] && break
    tmux_ has-session -t demo 2>/dev/null || die "the demo driver did not start"
    sleep 0.1
done
[ -f "$work/ports" ] || die "the demo driver did not start"
{ read -r com1; read -r com2; read -r host_side; } <"$work/ports"

if [ "$layout" = windows ]; then
    cat <<INFO
touchpanel demo
  The terminal takes the whole window; the host's side of the conversation
  is in a second window: F2 switches between them.
$help
  Take the host over from another window: $host_side
    watch: cat $host_side    send: printf 'SCR4\r' > $host_side

Press Enter to start.
INFO
    read -r _ || true
fi

# The terminal, on the driver's ports, with the shipped screens and POP first on PATH.
printf -v terminal_command '%q ' exec env "TOUCHPANEL_COM1=$com1" "TOUCHPANEL_COM2=$com2" \
    "PATH=$bin:$PATH" "POP_SCREENS=$root/screens" COMSPEC=/bin/sh "TOUCHPANEL_TRACE=$work/trace" \
    "$bin/touchpanel"
if [ "$layout" = split ]; then
    pane=$(tmux_ split-window -b -v -l 25 -t demo:host -c "$work" -P -F '#{pane_id}' "$terminal_command")
    tmux_ set-hook -g window-resized "resize-pane -t $pane -y 25"
else
    pane=$(tmux_ new-window -t demo -n terminal -c "$work" -P -F '#{pane_id}' "$terminal_command")
fi
pids+=("$(tmux_ display -p -t "$pane" '#{pane_pid}')")

# A key touches the panel while the terminal's pane is the active one, and
# is typed as it is elsewhere. The commands name the FIFO only through the
# environment, so no path is ever parsed by tmux or the shell.
on_terminal="#{==:#{pane_id},$pane}"
for key in 1 0 4 5 8 9 c C a A x X; do
    tmux_ bind -n "$key" if -F "$on_terminal" \
        "run-shell -b 'echo \"key ${key^^}\" >\"\$TP_DEMO_CONTROL\"'" "send-keys $key"
done
touch_here="run-shell -b 'echo \"down \$((#{mouse_x} + 1)) \$((#{mouse_y} + 1))\" >\"\$TP_DEMO_CONTROL\"'"
lift="run-shell -b 'echo up >\"\$TP_DEMO_CONTROL\"'"
on_mouse="#{==:#{mouse_pane},$pane}"
tmux_ bind -n MouseDown1Pane if -F "$on_mouse" "select-pane -t = ; $touch_here" "select-pane -t ="
tmux_ bind -n MouseDrag1Pane if -F "$on_mouse" "$touch_here"
tmux_ bind -n MouseUp1Pane "$lift"
tmux_ bind -n MouseDragEnd1Pane "$lift"
tmux_ select-pane -t "$pane"

# Once the terminal has stopped (the driver makes "stopped"), every key goes
# to the terminal again, so that any key ends its wait; it then exits and the
# demo ends with it.
keys_back_at_stop() {
    while [ ! -e "$work/stopped" ]; do
        tmux_ has-session -t demo 2>/dev/null || return 0
        sleep 0.2
    done
    local key
    for key in 1 0 4 5 8 9 c C a A x X; do tmux_ unbind -n "$key" 2>/dev/null || true; done
}
keys_back_at_stop &
pids+=("$!")

tmux_ attach -t demo || true
stop_all
# The driver's closing line: how the conversation went and how the terminal
# stopped.
result=$(cat "$work/result" 2>/dev/null || echo "ended")
stty "$saved_tty" 2>/dev/null || true
echo "touchpanel demo: $result"
case $result in failed*) exit 1 ;; esac
exit 0

# Shared by scripts/with-gnome-desktop and scripts/with-kde-desktop (sourced, not run):
# the work folder and its teardown, a private session bus (with activation, as a desktop's
# own services are started on demand) and system bus, and PipeWire with its PulseAudio
# server. The desktop runs as the caller, root or not.
#
# The sourcing script sets `name` (for messages) before sourcing, then calls
# session_begin, and spawns what it starts with `spawn LOG CMD...`.

work=$(mktemp -d "${TMPDIR:-/tmp}/tandry-$name.XXXXXX")
pids=()

# Everything started inside the desktop carries this variable, also what the session bus
# starts on demand (it hands its own environment on), so the teardown finds it all.
export TANDRY_PRIVATE_SESSION="$work"

# Processes of this desktop not started by spawn: the bus's services and what they start.
stray_pids() {
  grep -lzxF "TANDRY_PRIVATE_SESSION=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx "$$"
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  local i round
  # Kept for a look after a failure: TANDRY_KEEP_DESKTOP_LOGS=FOLDER.
  if [ -n "${TANDRY_KEEP_DESKTOP_LOGS:-}" ]; then
    mkdir -p "$TANDRY_KEEP_DESKTOP_LOGS" && cp "$work"/*.log "$TANDRY_KEEP_DESKTOP_LOGS"/ 2>/dev/null
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for i in "${pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$i" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$i" 2>/dev/null
    wait "$i" 2>/dev/null
  done
  # What the bus started on demand goes with its bus, mostly; whatever stays is ended. A
  # straggler may still write into the work folder as it goes, so the removal is retried.
  local left
  for round in TERM TERM KILL KILL; do
    left=$(stray_pids)
    if [ -n "$left" ]; then
      kill -"$round" $left 2>/dev/null
      sleep 0.3
    fi
    # The document portal's FUSE mount, should its helper not have undone it.
    fusermount3 -u -z "$work/runtime/doc" 2>/dev/null
    [ -z "$left" ] && rm -rf "$work" 2>/dev/null && break
  done
  rm -rf "$work" 2>/dev/null
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
  echo "with-$name-desktop: $*" >&2
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}

wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
  local seconds=$1 what=$2; shift 2
  local deadline=$((SECONDS + seconds))
  local pid
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || fail "$what did not come up within ${seconds}s"
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || fail "$what did not come up: $(ps -o args= -p "$pid" 2>/dev/null || echo "process $pid") ended"
    done
    sleep 0.1
  done
}

# spawn LOG CMD...: CMD in the background, remembered for the teardown.
spawn() {
  local log=$1; shift
  "$@" >"$work/$log" 2>&1 </dev/null &
  pids+=("$!")
}

need_tools() {
  local tool
  for tool in "$@"; do
    if [[ $tool == /* ]]; then
      [ -x "$tool" ] || fail "$tool is missing (scripts/setup-deps installs it)"
    else
      command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup-deps installs it)"
    fi
  done
}

has_name() { gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner "$1" | grep -q true; }

# The home, runtime folder and buses; afterwards the environment is the desktop's.
session_begin() {
  local home="$work/home" runtime="$work/runtime"
  mkdir -p "$home/.config" "$home/.cache" "$home/.local/share" "$home/.local/state" "$runtime"
  chmod 700 "$runtime"
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY SWAYSOCK DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS \
    PULSE_SERVER PULSE_CLIENTCONFIG PIPEWIRE_RUNTIME_DIR SESSION_MANAGER
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$runtime" \
    XDG_SESSION_TYPE=wayland
  export XDG_DATA_DIRS="${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" XDG_CONFIG_DIRS="${XDG_CONFIG_DIRS:-/etc/xdg}"

  # A system bus with nothing on it: the desktops wait for one, and must not reach the
  # machine's own.
  local kind listen
  for kind in system session; do
    listen="$work/system-bus"
    [ "$kind" = session ] && listen="$runtime/bus"
    {
      echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
      echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
      echo "<busconfig><type>$kind</type><listen>unix:path=$listen</listen><auth>EXTERNAL</auth>"
      [ "$kind" = session ] && echo '<standard_session_servicedirs/>'
      echo '<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/>'
      echo '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>'
    } >"$work/$kind-bus.conf"
    spawn "$kind-bus.log" dbus-daemon --config-file="$work/$kind-bus.conf" --nofork --nopidfile
  done
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
  wait_for 15 "the session bus" dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.ListNames
  wait_for 15 "the system bus" test -S "$work/system-bus"

  # PipeWire, its session manager and its PulseAudio server, with a null sink as the
  # default sink, so "system audio" exists.
  export PIPEWIRE_RUNTIME_DIR="$runtime"
  spawn pipewire.log pipewire
  wait_for 15 "PipeWire" test -S "$runtime/pipewire-0"
  spawn wireplumber.log wireplumber
  spawn pipewire-pulse.log pipewire-pulse
  export PULSE_SERVER="unix:$runtime/pulse/native"
  wait_for 15 "pipewire-pulse" pactl info
  pactl load-module module-null-sink sink_name=tandry_system_audio rate=48000 \
    sink_properties=device.description=System-Audio >/dev/null || fail "no null sink"
  wait_for 15 "the null sink" sh -c "pactl list short sinks | grep -q tandry_system_audio"
  pactl set-default-sink tandry_system_audio
}

# Runs CMD in the background, so a signal to the script is handled at once (and reaches
# CMD through the teardown), and returns its status.
session_run() {
  "$@" 0<&0 &
  pids+=("$!")
  wait "$!"
}

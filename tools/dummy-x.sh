# Starting and stopping a private Xorg with the dummy driver; sourced.
# start_dummy_x sets dummy_x_display (":N") and dummy_x_pid.
source "$(dirname "${BASH_SOURCE[0]}")/wait-started.sh"

start_dummy_x() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  dummy_x_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelmo-x.XXXXXX")
  # The server writes its display number to fd 3 once it takes clients.
  Xorg -config "$root/tests/xorg-dummy.conf" -noreset -nolisten tcp \
    -logfile "$dummy_x_dir/xorg.log" -displayfd 3 \
    3>"$dummy_x_dir/display" </dev/null >"$dummy_x_dir/server.log" 2>&1 &
  dummy_x_pid=$!
  wait_started "the dummy X server" "$dummy_x_pid" "$dummy_x_dir/xorg.log" \
    grep -q '^[0-9]' "$dummy_x_dir/display"
  dummy_x_display=":$(head -n 1 "$dummy_x_dir/display")"
}

# Two 1920x1080 monitors side by side.
arrange_two_side_by_side() {
  xrandr -display "$dummy_x_display" --addmode DUMMY1 1920x1080
  xrandr -display "$dummy_x_display" \
    --output DUMMY0 --mode 1920x1080 --pos 0x0 \
    --output DUMMY1 --mode 1920x1080 --right-of DUMMY0
}

stop_dummy_x() {
  if [ -n "${dummy_x_pid:-}" ]; then
    kill "$dummy_x_pid" 2>/dev/null || true
    wait "$dummy_x_pid" 2>/dev/null || true
    # Not our child when another script started it: wait until it is gone.
    local tries=0
    while [ -e "/proc/$dummy_x_pid" ] && [ $tries -lt 100 ] &&
      [ "$(awk '{print $3}' "/proc/$dummy_x_pid/stat" 2>/dev/null)" != Z ]; do
      tries=$((tries + 1))
      sleep 0.1
    done
    rm -rf "$dummy_x_dir"
    dummy_x_pid=
  fi
}

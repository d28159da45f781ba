# Starting and stopping a headless sway, and Xwayland on it; sourced.
# start_headless_sway OUTPUT... (each what follows "output HEADLESS-N" in
# sway's config) sets sway_display and sway_runtime_dir, for WAYLAND_DISPLAY
# and XDG_RUNTIME_DIR; start_xwayland_on_sway then sets xwayland_display.
source "$(dirname "${BASH_SOURCE[0]}")/wait-started.sh"

start_headless_sway() {
  sway_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelmo-sway.XXXXXX")
  sway_runtime_dir=$sway_dir/run
  # sway refuses to run as root: then nobody runs it, in a runtime directory
  # and home of its own, and reads the config from here. Anyone else runs
  # it as themselves.
  local as_user=()
  chmod 755 "$sway_dir"
  install -d -m 700 "$sway_runtime_dir"
  install -d -m 755 "$sway_dir/home"
  if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$sway_runtime_dir" "$sway_dir/home"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  {
    echo "xwayland disable"
    local i=0 output
    for output in "$@"; do
      i=$((i + 1))
      echo "output HEADLESS-$i $output"
    done
    echo "exec sh -c 'echo \"\$WAYLAND_DISPLAY\" >$sway_runtime_dir/ready.tmp && mv $sway_runtime_dir/ready.tmp $sway_runtime_dir/ready'"
  } >"$sway_dir/config"
  env -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u DISPLAY -u SWAYSOCK \
    XDG_RUNTIME_DIR="$sway_runtime_dir" HOME="$sway_dir/home" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_HEADLESS_OUTPUTS=$# \
    "${as_user[@]}" sway -c "$sway_dir/config" </dev/null >"$sway_dir/sway.log" 2>&1 &
  sway_pid=$!
  wait_started sway "$sway_pid" "$sway_dir/sway.log" \
    test -e "$sway_runtime_dir/ready"
  sway_display=$(cat "$sway_runtime_dir/ready")
}

start_xwayland_on_sway() {
  # Xwayland writes its display number to fd 3 once it takes clients.
  env -u DISPLAY XDG_RUNTIME_DIR="$sway_runtime_dir" \
    WAYLAND_DISPLAY="$sway_display" \
    Xwayland -rootless -noreset -nolisten tcp -displayfd 3 \
    3>"$sway_dir/xwayland-display" </dev/null >"$sway_dir/xwayland.log" 2>&1 &
  xwayland_pid=$!
  wait_started Xwayland "$xwayland_pid" "$sway_dir/xwayland.log" \
    grep -q '^[0-9]' "$sway_dir/xwayland-display"
  xwayland_display=":$(head -n 1 "$sway_dir/xwayland-display")"
}

stop_headless_sway() {
  local pid
  for pid in "${xwayland_pid:-}" "${sway_pid:-}"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  xwayland_pid=
  sway_pid=
  [ -z "${sway_dir:-}" ] || rm -rf "$sway_dir"
}

# A kelmo's report beside this machine's on the dummy X server, compared
# stream by stream; sourced. The caller has $work, a started dummy server
# ($dummy_x_display) and fail MESSAGE.

# run_report NAME COMMAND...: COMMAND's output, error and status in
# $work/NAME.*.
run_report() {
  local name=$1 status=0
  shift
  DISPLAY=$dummy_x_display "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  echo "$status" >"$work/$name.status"
}

# same_report NAME WHAT: run NAME's output, error and status are the
# native kelmo's (run_report native).
same_report() {
  local stream
  for stream in out err status; do
    cmp -s "$work/$1.$stream" "$work/native.$stream" ||
      fail "$2's $stream ($(cat "$work/$1.$stream")) differs from the native one's ($(cat "$work/native.$stream"))"
  done
}

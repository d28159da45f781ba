# Waiting for a server started in the background; sourced.
# wait_started NAME PID LOG COMMAND...: waits until COMMAND succeeds, giving
# up with a message that points to LOG when PID ends or 30 s pass.
wait_started() {
  local name=$1 pid=$2 log=$3 tries=0
  shift 3
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $tries -ge 300 ]; then
      echo "kelmo: $name did not start; see $log" >&2
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
}

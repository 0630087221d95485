# Shared by the comparison scripts (bench/*/compare); sourced, not run.
#
# A comparison script prints one line per measured path:
#   RESULT|path|kestrova|peer|ratio|goal
# where ratio is kestrova's figure over the peer's and goal reads like
# "<= 1.20" or ">= 0.90"; bench/compare/run gathers them into one table.
# Progress and details go to standard error.
#
# Environment:
#   BENCH_SERVER_CPUS  the cores servers and peers are pinned to (default: the first two)
#   BENCH_LOAD_CPUS    the cores load generators run on (default: the others; none on
#                      fewer than four cores, then nothing is pinned)
#   BENCH_ROUNDS       interleaved rounds whose median is reported (default 3)
#   BENCH_SECONDS      length of one load run (default 10)

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bench_rounds="${BENCH_ROUNDS:-3}"
bench_seconds="${BENCH_SECONDS:-10}"

bench_cpu_count="$(nproc)"
if [[ -n "${BENCH_SERVER_CPUS:-}" ]]; then
  bench_server_cpus="${BENCH_SERVER_CPUS}"
  bench_load_cpus="${BENCH_LOAD_CPUS:-}"
elif ((bench_cpu_count >= 4)); then
  bench_server_cpus="0,1"
  bench_load_cpus="${BENCH_LOAD_CPUS:-2-$((bench_cpu_count - 1))}"
else
  bench_server_cpus=""
  bench_load_cpus=""
fi

# Runs a command pinned to a CPU list, or unpinned when the list is empty.
pinned() {
  local cpus="$1"
  shift
  if [[ -n "${cpus}" ]]; then taskset -c "${cpus}" "$@"; else "$@"; fi
}

bench_note() { printf '%s\n' "$*" >&2; }

# result path kestrova peer ratio goal
result() { printf 'RESULT|%s|%s|%s|%s|%s\n' "$@"; }

# The median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b == 0 ? 0 : a / b) }'; }

# A port nobody answers on, below the range the kernel hands out to client
# sockets: a bench that opened thousands of connections would otherwise leave
# some of them on the port picked next, and the server would move to another.
free_port() {
  local port low
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  ((low > 11000)) || low=32768
  while :; do
    port=$((10000 + RANDOM % (low - 10000)))
    (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null || { echo "${port}"; return; }
  done
}

# Prints the whole answer to GET <path>, or fails when nobody listens.
http_get() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' "$2" >&3
    cat <&3
  ) 2>/dev/null
}

# Waits until GET <path> answers 200 (at most [seconds], default 10); fails otherwise.
wait_for_http() {
  local port="$1" path="$2" seconds="${3:-10}"
  for _ in $(seq $((seconds * 20))); do
    [[ "$(http_get "${port}" "${path}" || true)" == "HTTP/1.1 200"* ]] && return 0
    sleep 0.05
  done
  return 1
}

# Sets `argv` to the server's command line: private HOME and config folder
# below <work>, loopback, the given port, no browser. BENCH_KESTROVA_BINARY
# measures another build of the server than build/kestrova (an older one, for
# a before and after).
kestrova_argv() {
  local work="$1" port="$2"
  mkdir -p "${work}/home" "${work}/config"
  argv=(env "HOME=${work}/home" "XDG_CONFIG_HOME=${work}/config"
    "${BENCH_KESTROVA_BINARY:-${bench_root}/build/kestrova}" --host 127.0.0.1 --port "${port}" --no-open)
}

# Writes an nginx configuration below <work> that serves the file
# <work>/www/health on <port> with <workers> worker processes, and the
# directives [locations] in its server block, and sets `argv` to nginx's
# command line.
nginx_argv() {
  local work="$1" port="$2" workers="$3" locations="${4:-}"
  mkdir -p "${work}/www" "${work}/nginx-tmp"
  chmod 755 "${work}"
  chmod -R a+rX "${work}/www"
  cat >"${work}/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes ${workers};
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path ${work}/nginx-tmp/body;
  proxy_temp_path ${work}/nginx-tmp/proxy;
  fastcgi_temp_path ${work}/nginx-tmp/fastcgi;
  uwsgi_temp_path ${work}/nginx-tmp/uwsgi;
  scgi_temp_path ${work}/nginx-tmp/scgi;
  server {
    listen 127.0.0.1:${port};
    location = /health { root ${work}/www; default_type application/json; }
    ${locations}
  }
}
CONF
  argv=("$(command -v nginx || echo /usr/sbin/nginx)" -p "${work}" -e "${work}/nginx-error.log"
    -c "${work}/nginx.conf")
}

# Starts `argv` pinned to <cpus> in the background, output to <log>; sets
# `started_pid`.
start_argv() {
  local cpus="$1" log="$2"
  local -a command=("${argv[@]}")
  [[ -n "${cpus}" ]] && command=(taskset -c "${cpus}" "${command[@]}")
  # Not through a shell function: taskset and env exec, so the pid is the server's.
  "${command[@]}" >"${log}" 2>&1 &
  started_pid=$!
}

# Ends a process this script started and waits for it.
stop_process() {
  local pid="$1" signal="${2:-TERM}"
  [[ -z "${pid}" ]] && return 0
  kill "-${signal}" "${pid}" 2>/dev/null || true
  wait "${pid}" 2>/dev/null || true
}

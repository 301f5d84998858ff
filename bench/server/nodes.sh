#!/usr/bin/env bash
# Relay over 1, 2, 4 and 8 nodes on this machine sharing one port (--reuseport)
# and one private Redis; the load generator's clients are spread over the
# nodes by the system. Usage:
#   bash bench/server/nodes.sh BUILD [CLIENTS SENDERS SECONDS "NODE COUNTS" GENERATOR_THREADS]
set -euo pipefail
build="${1:?usage: nodes.sh BUILD [CLIENTS SENDERS SECONDS \"1 2 4 8\" GENERATOR_THREADS]}"
clients="${2:-1000}"
senders="${3:-5}"
seconds="${4:-5}"
counts="${5:-1 2 4 8}"
threads="${6:-8}"  # the load generator's threads: it reads every delivery itself
server="$build/bin/VemorChatServer"
loadgen="$build/bench/server/vemor_loadgen"
dir="$(mktemp -d /tmp/vemor-nodes-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

echo "== one server, rooms in memory =="
"$loadgen" --server "$server" --clients "$clients" --senders "$senders" --inflight 64 --seconds "$seconds" \
  --threads "$threads"

for n in $counts; do
  redis-server --port 0 --unixsocket "$dir/redis.sock" --unixsocketperm 700 --save '' --appendonly no \
    --dir "$dir" --loglevel warning >/dev/null &
  redis=$!
  pids=("$redis")
  for _ in $(seq 100); do [ -S "$dir/redis.sock" ] && break; sleep 0.05; done
  port=0
  node_pids=()
  for i in $(seq "$n"); do
    "$server" --headless --listen 127.0.0.1 --port "$port" --reuseport --redis "unix:$dir/redis.sock" \
      --node "bench$i" >"$dir/node$i.out" 2>"$dir/node$i.err" &
    node_pids+=("$!")
    pids+=("$!")
    for _ in $(seq 100); do grep -q listening "$dir/node$i.out" 2>/dev/null && break; sleep 0.05; done
    port="$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$dir/node$i.out")"
  done
  sleep 0.5  # every node connected to Redis
  more="$(IFS=,; echo "${node_pids[*]:1}")"
  echo "== $n node(s), one Redis =="
  "$loadgen" --port "$port" --pid "${node_pids[0]}" ${more:+--more-pids "$more"} --redis-pid "$redis" \
    --clients "$clients" --senders "$senders" --inflight 64 --seconds "$seconds" --threads "$threads"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait "${pids[@]}" 2>/dev/null || true
  rm -f "$dir/redis.sock"
done

#!/usr/bin/env bash
# A whole conversation between two parlix-chat processes on this machine, through the mail
# drop on 127.0.0.1: Ann calls Bob. Each side's screen is shown as it happens, prefixed with
# its name. Usage: apps/demo.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: apps/demo.sh BUILD_DIR}
chat=$build/apps/parlix-chat/parlix-chat
drop=$build/apps/parlix-maildrop/parlix-maildrop
smtp_port=2525
pop3_port=1110
chat_port=4900
limit=120  # seconds for the rendezvous; the waiter reads one message every 2.2 s

say() { printf 'demo: %s\n' "$*"; }

for port in $chat_port $smtp_port $pop3_port; do
  if ss -Htln "sport = :$port" | grep -q .; then
    say "port $port on this machine is taken by another program (ss -tlnp \"sport = :$port\" shows which);"
    say "parlix listens on port $chat_port and the demo's mail drop on $smtp_port and $pop3_port: free them and run again"
    exit 1
  fi
done

work=$(mktemp -d /tmp/parlix-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The mail drop with two users, on loopback only.
ann_password=$(head -c 12 /dev/urandom | base64)
bob_password=$(head -c 12 /dev/urandom | base64)
printf '%s\n' "$ann_password" | "$drop" add-user ann --directory "$work/drop" >/dev/null
printf '%s\n' "$bob_password" | "$drop" add-user bob --directory "$work/drop" >/dev/null
"$drop" --directory "$work/drop" --listen 127.0.0.1 --smtp-port $smtp_port --pop3-port $pop3_port \
  --smtps-port off --pop3s-port off > >(sed -u 's/^/[maildrop] /') 2>&1 &
drop_pid=$!
pids+=($drop_pid)
for _ in $(seq 50); do
  [ -s "$work/drop/tls/cert.pem" ] && ss -Htln "sport = :$pop3_port" | grep -q . && break
  sleep 0.1
done
cert=$work/drop/tls/cert.pem

# Each side reads its typing from a pipe that the demo writes to.
mkfifo "$work/ann.in" "$work/bob.in"
exec 3<>"$work/ann.in" 4<>"$work/bob.in"
export NO_COLOR=1

# Bob knows Ann: her call is let in without a question.
XDG_CONFIG_HOME=$work/bob XDG_STATE_HOME=$work/bob/state PARLIX_PASSWORD=$bob_password \
  "$chat" wait --pop pop3://127.0.0.1:$pop3_port --user bob --ca-file "$cert" \
  --accept-from ann@localhost <&4 \
  > >(sed -u 's/^/[bob] /' | tee "$work/bob.log") 2>&1 &
bob=$!
pids+=($bob)
sleep 1
XDG_CONFIG_HOME=$work/ann XDG_STATE_HOME=$work/ann/state \
  "$chat" call bob@localhost --from ann@localhost --smtp smtp://127.0.0.1:$smtp_port \
  --ca-file "$cert" --local-ip 127.0.0.1 <&3 \
  > >(sed -u 's/^/[ann] /' | tee "$work/ann.log") 2>&1 &
ann=$!
pids+=($ann)

# wait_for LOG TEXT: until a line of LOG holds TEXT, at most $limit seconds.
wait_for() {
  for _ in $(seq $((limit * 10))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  say "gave up waiting for \"$2\" in $(basename "$1")"
  exit 1
}

wait_for "$work/ann.log" "connected: type a line"
wait_for "$work/bob.log" "connected: type a line"
# Both run parlix-chat's default, --link offer: the invitation carried a fresh key, and the
# conversation runs over TLS 1.3 keyed by it.
wait_for "$work/ann.log" "secure link: TLS 1.3, key from the invitation"
wait_for "$work/bob.log" "secure link: TLS 1.3, key from the invitation"
type_line() { printf '%s\n' "$2" >&"$1"; sleep 1; }
type_line 3 "Hello Bob! Grüße aus Köln 👋"
wait_for "$work/bob.log" "< Hello Bob! Grüße aus Köln 👋"
type_line 4 "Hi Ann — ça va? 😀 Здравствуй!"
wait_for "$work/ann.log" "< Hi Ann — ça va? 😀 Здравствуй!"
type_line 3 "Fine, thanks. Talk soon."
wait_for "$work/bob.log" "< Fine, thanks. Talk soon."
type_line 3 "/quit"

# expect_exit PID NAME: the program ends within 30 s with exit code 0.
expect_exit() {
  for _ in $(seq 300); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  local status=0
  kill -0 "$1" 2>/dev/null && { say "$2's parlix-chat did not end"; exit 1; }
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || { say "$2's parlix-chat ended with exit code $status"; exit 1; }
}
expect_exit "$ann" Ann
wait_for "$work/bob.log" "the other side closed the conversation"
expect_exit "$bob" Bob
kill "$drop_pid" 2>/dev/null || true
wait "$drop_pid" 2>/dev/null || true
sleep 0.2  # the drop's last line through its filter
say "shown: Ann invited Bob through the mail drop on 127.0.0.1; Bob's mailbox was polled until"
say "the invitation came; they connected on port $chat_port, exchanged three lines with non-ASCII"
say "text both ways, Ann closed and Bob saw the close. Both sides ended with exit code 0."
say "The conversation was secure: TLS 1.3 with the fresh key that Ann's invitation carried"
say "(parlix-chat's default, --link offer); only someone who read the invitation could join."

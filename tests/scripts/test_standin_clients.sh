#!/usr/bin/env bash
# The stand-in answers the stock clients: FreeTDS's tsql and unixODBC's isql
# through the FreeTDS driver; it logs what they send and ends on SIGTERM.
set -euo pipefail

standin=${KORVANE_STANDIN:?KORVANE_STANDIN must name the korvane-standin binary}
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# --help wins over anything else on the line; a small seed says nothing.
for args in "--help" "seed --help" "--data nowhere --port x --help"; do
  # shellcheck disable=SC2086
  out=$("$standin" $args 2>"$work/err") || fail "$args exited with $?"
  [[ $out == usage:* ]] && [ ! -s "$work/err" ] || fail "$args printed: $out $(cat "$work/err")"
done
# A large database tells its progress on stderr; the smaller Game02 and
# Account (a tenth of it) stay silent.
"$standin" seed --out "$work/data" --characters 100000 --random-seed 3 >"$work/seed.out" 2>"$work/seed.err"
expected=$(for tenth in $(seq 10); do
  echo "seed: Game01 ${tenth}0000 of 100000 characters (${tenth}0%)"
done; echo "seed: Game01 indexing")
[ ! -s "$work/seed.out" ] && [ "$(cat "$work/seed.err")" = "$expected" ] \
  || fail "seed printed: $(cat "$work/seed.out" "$work/seed.err")"

# The port comes from the first line the server writes.
mkfifo "$work/out"
"$standin" --data "$work/data" --login 'sa:Korvane#1' --port 0 --log "$work/batches.log" >"$work/out" &
server_pid=$!
read -r first_line <"$work/out"
[[ $first_line =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "first line was: $first_line"
port=${BASH_REMATCH[1]}

tsql_run() {  # database password sql
  printf '%s\ngo\n' "$3" | timeout 30 tsql -H 127.0.0.1 -p "$port" -U sa -P "$2" -D "$1" -o q 2>&1
}
isql_run() {  # database sql
  printf '%s\n' "$2" | timeout 30 isql -b -x0x09 -c \
    -k "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=$port;DATABASE=$1;UID=sa;PWD=Korvane#1;TDS_Version=7.4;ClientCharset=UTF-8" 2>&1
}

out=$(tsql_run master 'Korvane#1' 'select Name from master..SysDatabases order by Name ')
[ "$(echo "$out" | grep -E '^(Account|Game01|Game02|master)$' | tr '\n' ' ')" = "Account Game01 Game02 master " ] \
  || fail "tsql database list: $out"

out=$(tsql_run Game01 wrong 'select 1' || true)
echo "$out" | grep -q "Login failed for user 'sa'" || fail "tsql wrong password: $out"

out=$(tsql_run Game01 'Korvane#1' 'select * from dbo.TBL_NOPE' || true)
echo "$out" | grep -q "Msg 208" || fail "tsql missing table: $out"

for pair in Game01:1 Game02:0; do
  db=${pair%%:*}
  out=$(isql_run "$db" "select Count(*) from dbo.sysobjects where id = object_id('$db.dbo.TBL_HERO') ")
  echo "$out" | grep -qx "${pair##*:}" || fail "isql hero table test in $db: $out"
done

# Chinese names arrive intact through varchar (code page 936) and nvarchar alike.
for db in Game01 Game02; do
  expected=$(sqlite3 "$work/data/$db.db" "select FLD_CHARACTER from TBL_CHARACTER where FLD_ID = 2")
  out=$(isql_run "$db" "select FLD_CHARACTER from dbo.TBL_CHARACTER where FLD_ID = 2")
  echo "$out" | grep -qxF "$expected" || fail "isql name in $db: expected $expected, got $out"
done

out=$(isql_run Game01 "select top 50 FLD_ID, FLD_CHARACTER from dbo.TBL_CHARACTER ")
[ "$(echo "$out" | grep -cP '^\d+\t')" = 50 ] || fail "isql first page: $out"

# tsql sends each line with its newline; the log writes that newline as \n.
grep -qxF 'select Name from master..SysDatabases order by Name \n' "$work/batches.log" \
  || fail "the log lacks the statement as sent: $(cat "$work/batches.log")"

kill -TERM "$server_pid"
wait "$server_pid" || fail "the server did not end cleanly on SIGTERM"
server_pid=
echo "test_standin_clients: passed"

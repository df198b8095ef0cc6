#!/usr/bin/env bash
# scripts/deps beside a program that holds the package database: it says what
# it waits for, waits, and goes on once the lock is free; it gives up with a
# line after its time-out. The lock is a file of the test's own, held with
# flock, and apt-get and dpkg-query are stand-ins on PATH that only write down
# how they were called: nothing is fetched or installed.
#
# No step depends on how long another takes: every wait polls for what it
# waits for, with a generous time-out.
set -euo pipefail
cd "$(dirname "$0")/.."
deps="$PWD/scripts/deps"

work=$(mktemp -d)
holder_pid=""
cleanup() {
  if [ -n "$holder_pid" ]; then
    touch "$work/release"
    wait "$holder_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # name, then the command that must succeed
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
  fi
}

# Polls until the file holds the text (up to two minutes).
wait_for_text() {
  local i
  for ((i = 0; i < 1200; i++)); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

wait_for_file() {
  local i
  for ((i = 0; i < 1200; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

lock="$work/lock-frontend"
: >"$lock"

# Holds the lock until the file "release" appears.
hold_lock() {
  rm -f "$work/release" "$work/held"
  flock "$lock" -c "touch '$work/held'; while [ ! -e '$work/release' ]; do sleep 0.1; done" &
  holder_pid=$!
  wait_for_file "$work/held"
}

release_lock() {
  touch "$work/release"
  wait "$holder_pid"
  holder_pid=""
}

# The functions alone, in a shell of their own: sourcing defines them and
# prints nothing.
run_wait() {  # timeout, output file
  VELDMOOR_PACKAGE_LOCKS="$lock" VELDMOOR_PACKAGE_LOCK_TIMEOUT="$1" \
    bash -c ". '$deps' && wait_for_package_lock" >"$2" 2>&1
}

# 1. A free lock: no wait, nothing said.
check "a free lock is taken at once and silently" run_wait 5 "$work/free.out"
check "a free lock printed nothing" test ! -s "$work/free.out"

# 2. A held lock: the waiter says what it waits for, waits, and goes on once
# the lock is free.
check "the holder took the lock" hold_lock
run_wait 600 "$work/held.out" &
waiter=$!
check "the waiter says what it waits for" wait_for_text "$work/held.out" "Waiting for the package database"
check "the waiter names the lock" grep -qF "$lock" "$work/held.out"
check "the waiter waits while the lock is held" kill -0 "$waiter"
release_lock
status=0
wait "$waiter" || status=$?
check "the waiter goes on once the lock is free" test "$status" -eq 0
check "the waiting line is said once" test "$(grep -c "Waiting for the package database" "$work/held.out")" -eq 1

# 3. A lock held past the time-out: a line that says so, and a failure.
check "the holder took the lock again" hold_lock
status=0
run_wait 1 "$work/timeout.out" || status=$?
release_lock
check "a lock held past the time-out fails" test "$status" -ne 0
check "the time-out is said" grep -qF "is still locked ($lock) after 1 s" "$work/timeout.out"

# 4. The whole script with one package missing: it waits for the lock, then
# updates and installs with apt's own lock wait.
bin="$work/bin"
mkdir -p "$bin"
cat >"$bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
# Every package is installed but cmake.
for last; do :; done
[ "$last" = cmake ] && exit 1
printf 'install ok installed'
EOF
cat >"$bin/apt-get" <<EOF
#!/usr/bin/env bash
state=free
[ -e "$work/release" ] || state=held
echo "\$state \$*" >>"$work/apt.log"
EOF
cat >"$bin/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
chmod +x "$bin/dpkg-query" "$bin/apt-get" "$bin/sudo"
rm -f "$work/apt.log"
check "the holder took the lock for the whole script" hold_lock
PATH="$bin:$PATH" VELDMOOR_PACKAGE_LOCKS="$lock" VELDMOOR_PACKAGE_LOCK_TIMEOUT=600 "$deps" >"$work/deps.out" 2>&1 &
script=$!
check "the script says what it waits for" wait_for_text "$work/deps.out" "Waiting for the package database"
check "apt-get waits for the lock" test ! -e "$work/apt.log"
release_lock
status=0
wait "$script" || status=$?
check "the script ends well once the lock is free" test "$status" -eq 0
check "it updated, then installed the missing package, both with apt's lock wait" \
  test "$(cat "$work/apt.log" 2>/dev/null)" = "$(printf '%s\n' \
    "free -o DPkg::Lock::Timeout=600 update -qq" \
    "free -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends cmake")"

# 5. Nothing missing: quick and silent, apt-get never called.
cat >"$bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
printf 'install ok installed'
EOF
rm -f "$work/apt.log"
check "nothing missing: silent" test -z "$(PATH="$bin:$PATH" "$deps" 2>&1)"
check "nothing missing: apt-get is not called" test ! -e "$work/apt.log"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

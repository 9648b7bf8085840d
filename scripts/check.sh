# Sourced by the stages that check things one by one: check NAME COMMAND...
# runs the command, prints "ok: NAME" or "FAILED: NAME" and counts; the stage
# ends with its counts and fails when any check failed. Its own variable is
# check_name, so that a caller's $name stays the command's.
passed=0 failed=0
check() {
  local check_name=$1
  shift
  if "$@"; then
    echo "ok: $check_name"
    passed=$((passed + 1))
  else
    echo "FAILED: $check_name"
    failed=$((failed + 1))
  fi
}

# Sourced by the stages that check things one by one: check NAME COMMAND...
# runs the command, prints "ok: NAME" or "FAILED: NAME" and counts; the stage
# ends with its counts and fails when any check failed.
passed=0 failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

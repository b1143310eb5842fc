# Shared by the DOSBox tests: skip when DOSBox is missing, a scratch folder
# to mount as drive C, and the harness.
: "${DOS_DIR:?}" "${SOURCE_DIR:?}"
if ! command -v dosbox > /dev/null; then
  echo "dosbox is not installed (scripts/setup --tests installs it as root): skipped"
  exit 77
fi
harness=$SOURCE_DIR/tests/dos/dosbox_run.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# dos_run FOLDER COMMAND...: runs the commands in DOSBox, sets $status to
# the errorlevel the last one left.
dos_run() {
  local folder=$1
  shift
  if ! bash "$harness" "$folder" 60 "$@"; then
    fail "DOSBox run of '$*' did not finish"
    status=none
    return
  fi
  status=$(tr -d ' \r\n' < "$folder/STATUS.TXT")
}

# expect_line FILE TEXT: TEXT is one whole line of FILE (CR LF line ends).
expect_line() {
  tr -d '\r' < "$1" | grep -q -x -F -- "$2" || fail "no line '$2' in $(basename "$1")"
}

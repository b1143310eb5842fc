# Shared by the terminal_*.sh tests: caltest in a real terminal under tmux,
# on a tmux server of the test's own.
: "${CALTEST:?}"
[ "${TREVIK_PORTS:-sim}" = sim ] || exit 77
command -v tmux > /dev/null || { echo "tmux not installed"; exit 77; }

scratch=$(mktemp -d)
runs=0
socket="$scratch/tmux.0"
export LC_ALL=C.UTF-8
term() { tmux -u -S "$socket" "$@"; }
cleanup() {
  for server in "$scratch"/tmux.*; do tmux -S "$server" kill-server 2> /dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
# The tests that go on after a failed case count them here.
failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# Starts caltest in a fresh terminal of the given size, every byte sent to
# it recorded in $scratch/bytes. The shell around it writes one line to its
# screen, records the terminal settings before and after, and caltest's
# exit status.
SHELL_LINE="the shell's screen before the run"
start_caltest() {
  local columns=$1 rows=$2
  shift 2
  rm -f "$scratch/status" "$scratch/before" "$scratch/after" "$scratch/go" "$scratch/bytes"
  cat > "$scratch/run.sh" << SCRIPT
while [ ! -e "$scratch/go" ]; do sleep 0.05; done
echo "$SHELL_LINE"
stty -g > "$scratch/before"
echo \$\$ > "$scratch/shell.pid"
env $* "$CALTEST"
echo \$? > "$scratch/status"
stty -g > "$scratch/after"
sleep 600
SCRIPT
  # Each run on a tmux server of its own.
  term kill-server 2> /dev/null || true
  runs=$((runs + 1))
  socket="$scratch/tmux.$runs"
  term new-session -d -x "$columns" -y "$rows" "bash $scratch/run.sh"
  # Every byte the pane is sent goes to $scratch/bytes too, from the first.
  term pipe-pane -o "cat >> '$scratch/bytes'"
  touch "$scratch/go"
}

pane() { term capture-pane -p -J "$@"; }

# Waits up to 30 s for the text to appear in the pane (a loaded machine is slow).
wait_for_text() {
  local text=$1
  for _ in $(seq 300); do
    pane | grep -q -F -- "$text" && return 0
    sleep 0.1
  done
  echo "never saw: $text"
  pane
  return 1
}

# Waits up to 30 s for caltest to end; prints its exit status.
wait_for_exit() {
  for _ in $(seq 300); do
    [ -s "$scratch/status" ] && [ -s "$scratch/after" ] && { cat "$scratch/status"; return 0; }
    sleep 0.1
  done
  echo "caltest did not end" >&2
  return 1
}

# The shell's screen is as it was before the run: its one line, nothing of
# the program's view.
check_shell_screen() {
  local screen
  screen=$(pane | sed -e 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
  [ "$screen" = "$SHELL_LINE" ] || { echo "the shell's screen after the run:"; echo "$screen"; return 1; }
}

# The user's terminal is back: main screen, cursor visible, settings as before.
check_restored() {
  [ "$(term display -p '#{alternate_on}')" = 0 ] || { echo "still in the alternate screen"; return 1; }
  [ "$(term display -p '#{cursor_flag}')" = 1 ] || { echo "cursor left hidden"; return 1; }
  cmp -s "$scratch/before" "$scratch/after" || {
    echo "terminal settings not restored: $(cat "$scratch/before") -> $(cat "$scratch/after")"
    return 1
  }
}

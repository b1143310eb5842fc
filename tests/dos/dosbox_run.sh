#!/usr/bin/env bash
# Runs DOS commands headless under DOSBox with a folder mounted as drive C.
#
#   dosbox_run.sh FOLDER SECONDS COMMAND...
#
# Each COMMAND is one line of the batch DOSBox runs in C:\ (for example
# "CALTEST.EXE < KEYS.TXT > OUT.TXT"). After the last one, the exit status
# it left (the DOS errorlevel) is written to FOLDER/STATUS.TXT as a number.
# DOSBox itself always exits 0, so the status is read back from the file;
# "timeout -k" stops a DOSBox that hangs (a blocked DOSBox ignores SIGTERM).
# Exit status of this script: 0 when DOSBox finished and STATUS.TXT exists,
# 1 otherwise (hang, crash, no status).
set -u
folder=${1:?folder}
seconds=${2:?seconds}
shift 2
folder=$(cd "$folder" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
rm -f "$folder/STATUS.TXT"

# The commands go into a batch file. The errorlevel lines set S for every
# value up to the status, so the last one set is the status. (A redirection
# on an "if" line truncates its file even when the condition is false, so
# only the final echo writes the file.)
{
  for command in "$@"; do printf '%s\r\n' "$command"; done
  for status in $(seq 0 255); do printf 'if errorlevel %d set S=%d\r\n' "$status" "$status"; done
  printf 'echo %%S%% >C:\\STATUS.TXT\r\n'
} > "$folder/RUNTEST.BAT"

cat > "$home/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=4
[render]
frameskip=0
[cpu]
core=normal
cputype=386
cycles=fixed 20000
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[serial]
serial1=disabled
serial2=disabled
[dos]
xms=false
ems=false
umb=false
[autoexec]
mount c "$folder"
c:
call RUNTEST.BAT
exit
CONF

HOME=$home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 "$seconds" dosbox -conf "$home/dosbox.conf" -exit > "$home/dosbox.log" 2>&1
rc=$?
rm -f "$folder/RUNTEST.BAT"
if [ $rc -ne 0 ]; then
  echo "DOSBox did not finish within $seconds s (timeout status $rc)" >&2
  tail -5 "$home/dosbox.log" >&2
  exit 1
fi
if [ ! -f "$folder/STATUS.TXT" ]; then
  echo "DOSBox left no exit status" >&2
  tail -5 "$home/dosbox.log" >&2
  exit 1
fi
exit 0

#!/usr/bin/env bash
# The whole program as a user meets it: the installed Torvale on a private X display, with a
# private accessibility bus and a private CUPS PDF queue, driven by drive.py; the PDFs read back.
# Usage: tests/e2e/run.sh PREFIX OUTDIR   (PREFIX holds bin/torvale-launcher; needs root for cups-pdf)
# Exits 77, having said why, where it cannot run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "e2e: skipped: the cups-pdf backend runs only as root"; exit 77
fi
# One private CUPS at a time on this machine: the queue's settings file lies beside the system's.
if [ -z "${TORVALE_CUPS_LOCKED:-}" ]; then
  exec env TORVALE_CUPS_LOCKED=1 flock /tmp/torvale-cups.lock "$0" "$@"
fi

work=$(mktemp -d)
chmod 755 "$work"
pids=()
queue=torvale-e2e-$$
conf=/etc/cups/cups-pdf-$queue.conf
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -f "$conf"
  rm -rf "$work"
}
trap cleanup EXIT

# The print server: its own configuration, socket and PDF queue.
mkdir -p "$work"/cups/{spool/tmp,cache,state,log,out,pdf-spool}
chmod -R 755 "$work/cups"
c=$work/cups
printf 'Listen %s/cups.sock\nLogLevel warn\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n' \
  "$c" >"$c/cupsd.conf"
cat >"$c/cups-files.conf" <<CONF
ServerRoot $c
RequestRoot $c/spool
TempDir $c/spool/tmp
CacheDir $c/cache
StateDir $c/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
User lp
Group lp
ErrorLog $c/log/error_log
AccessLog $c/log/access_log
PageLog $c/log/page_log
CONF
printf 'Out %s/out\nSpool %s/pdf-spool\nLog %s/log\nLabel 1\n' "$c" "$c" "$c" >"$conf"
export CUPS_SERVER=$c/cups.sock HOME=$work/home
mkdir -p "$HOME"
/usr/sbin/cupsd -f -c "$c/cupsd.conf" -s "$c/cups-files.conf" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 150); do lpstat -r 2>/dev/null | grep -q "is running" && break; sleep 0.1; done
lpadmin -p "$queue" -v "cups-pdf:/$queue" -m lsb/usr/cups-pdf/CUPS-PDF_noopt.ppd -E \
  -o pdftops-renderer-default=pdftocairo
lpadmin -d "$queue"

# The display, a window manager, and the session bus that carries the accessibility bus.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/displayfd")
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
openbox >/dev/null 2>&1 &
pids+=($!)

status=0
timeout 300 dbus-run-session -- /usr/bin/python3 "$here/drive.py" "$prefix" "$out" || status=$?
if [ $status != 0 ]; then
  echo "e2e: the run failed ($status); screenshots in $out"; exit 1
fi

# The two print-outs, read back from the queue's PDF files.
for _ in $(seq 100); do [ "$(ls "$c/out" | wc -l)" -ge 2 ] && break; sleep 0.1; done
cp "$c"/out/*.pdf "$out/" 2>/dev/null || true
all=$(for f in "$c"/out/*.pdf; do pdftotext -layout "$f" -; done)
for want in "Harbor Garage" "Oil and filter" "Rotate tires" "49.95" "82.45" "RO-4471" \
            "Oil Change Check List" "Replace engine oil filter"; do
  if ! grep -qiF "$want" <<<"$all"; then
    echo "e2e: the printed pages lack '$want':"; echo "$all" | head -n 40; exit 1
  fi
done
echo "e2e: printed pages read back: $(ls "$c/out" | wc -l) files"
echo "e2e: passed; screenshots in $out"

#!/usr/bin/env bash
# Opens a trace in headless Chromium and checks it with the browser's own
# JSON parser: every event has ph, ts, pid and tid; complete events have
# dur >= 0 and do not overlap on their thread in the browser's own double
# arithmetic (ts + dur at most the next ts, not rounded); every thread with
# events is named; every flow's finish is not before its start. Prints "trace ok: ..." and exits 0, or prints the failure and exits 1.
# With a second argument, also saves a screenshot of the page, which draws
# the first tiles' timelines.
#
#   chromium_trace_check.sh TRACE.json [SCREENSHOT.png]
set -euo pipefail
trace=$1
screenshot=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  cat <<'HTML'
<!doctype html><meta charset="utf-8"><title>trace check</title>
<body style="margin:0;font:12px sans-serif"><pre id="result">trace not checked</pre><canvas id="timeline" width="1200" height="640"></canvas>
<script id="trace" type="application/json">
HTML
  # "</" only occurs inside JSON strings, where "<\/" means the same.
  sed 's#</#<\\/#g' "$trace"
  cat <<'HTML'
</script>
<script>
const result = document.getElementById('result');
try {
  const trace = JSON.parse(document.getElementById('trace').textContent);
  const events = trace.traceEvents;
  if (!Array.isArray(events)) throw new Error('no traceEvents array');
  const names = new Map(), sortIndex = new Map(), slices = new Map();
  for (const e of events) {
    for (const key of ['ph', 'ts', 'pid', 'tid']) if (!(key in e)) throw new Error(`event without ${key}: ${JSON.stringify(e)}`);
    if (e.ph === 'M' && e.name === 'thread_name') names.set(e.tid, e.args.name);
    if (e.ph === 'M' && e.name === 'thread_sort_index') sortIndex.set(e.tid, e.args.sort_index);
    if (e.ph === 'X') {
      if (!(e.dur >= 0)) throw new Error(`negative dur: ${JSON.stringify(e)}`);
      if (!slices.has(e.tid)) slices.set(e.tid, []);
      slices.get(e.tid).push(e);
    }
  }
  let count = 0, start = Infinity, end = 0;
  for (const [tid, list] of slices) {
    if (!names.has(tid)) throw new Error(`thread ${tid} has no name`);
    list.sort((a, b) => a.ts - b.ts);
    for (let i = 1; i < list.length; ++i) {
      if (list[i - 1].ts + list[i - 1].dur > list[i].ts) throw new Error(`overlap on thread ${tid}: ${JSON.stringify(list[i - 1])} and ${JSON.stringify(list[i])}`);
    }
    count += list.length;
    start = Math.min(start, list[0].ts);
    end = Math.max(end, list[list.length - 1].ts + list[list.length - 1].dur);
  }
  const flowStarts = new Map(events.filter(e => e.ph === 's').map(e => [e.id, e.ts]));
  for (const e of events) {
    if (e.ph === 'f' && !(e.ts >= flowStarts.get(e.id))) throw new Error(`flow back in time: ${JSON.stringify(e)}`);
  }
  const flows = flowStarts.size;
  result.textContent = `trace ok: ${events.length} events, ${slices.size} threads, ${count} slices, ${flows} flows`;

  // The first 24 threads in sort order, one row each, coloured by category.
  const colours = {compute: '#4e79a7', exchange: '#f28e2b', synchronization: '#e15759', idle: '#bab0ac'};
  const canvas = document.getElementById('timeline'), context = canvas.getContext('2d');
  const tids = [...slices.keys()].sort((a, b) => (sortIndex.get(a) ?? a) - (sortIndex.get(b) ?? b)).slice(0, 24);
  const left = 300, width = canvas.width - left - 10, row = 25;
  context.font = '12px sans-serif';
  tids.forEach((tid, r) => {
    context.fillStyle = '#000';
    context.fillText(names.get(tid), 4, r * row + 17);
    for (const e of slices.get(tid)) {
      context.fillStyle = colours[e.cat] ?? '#888';
      context.fillRect(left + (e.ts - start) / (end - start) * width, r * row + 4, Math.max(1, e.dur / (end - start) * width), row - 8);
    }
  });
} catch (error) {
  result.textContent = `trace failed: ${error.message}`;
}
</script>
HTML
} > "$work/trace.html"

chromium=(/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$work/profile")
output=$("${chromium[@]}" --dump-dom "file://$work/trace.html" 2>/dev/null | grep -o '<pre id="result">[^<]*' | sed 's/^<pre id="result">//' || true)
echo "${output:-trace failed: chromium printed no result}"
if [[ -n $screenshot ]]; then
  "${chromium[@]}" --window-size=1200,700 --screenshot="$screenshot" "file://$work/trace.html" >/dev/null 2>&1
fi
[[ $output == "trace ok:"* ]]

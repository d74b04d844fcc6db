#!/usr/bin/env bash
# Opens a trace in speedscope, a third-party trace viewer, in headless
# Chromium, and checks what speedscope made of it from its own data: the
# profile it exports after importing the trace. Every tile must be one
# profile whose slices are siblings at one depth (no slice nested in the one
# before, which is what a start plus a duration past the next start looks
# like there), with as many slices as the trace has on that tile. When no slice carries
# args, each slice name of a tile must also be one frame of its profile,
# which is what speedscope's aggregate views (Left Heavy, Sandwich) group by.
#
#   speedscope_trace_check.sh TRACE.json SPEEDSCOPE_DIR [SCREENSHOT.png]
#
# speedscope 1.25.0 comes from npm, installed into SPEEDSCOPE_DIR (in the
# build tree) on the first run and reused after. Prints "speedscope ok: ..."
# and exits 0, prints the failure and exits 1, or exits 77 (skipped) when
# Chromium or npm is absent or the npm registry cannot be reached.
set -euo pipefail
trace=$(realpath "$1")
install_dir=$2
screenshot=${3:-}
version=1.25.0

if [[ ! -x /usr/bin/chromium ]]; then
  echo "skipped: /usr/bin/chromium is not installed"
  exit 77
fi
package=$install_dir/node_modules/speedscope
if ! grep -qs "\"version\": \"$version\"" "$package/package.json"; then
  if ! command -v npm >/dev/null; then
    echo "skipped: npm is not installed (it comes with the nodejs package), so speedscope $version cannot be installed"
    exit 77
  fi
  if ! timeout 180 npm install --prefix "$install_dir" --no-audit --no-fund --no-save "speedscope@$version" >"$install_dir.log" 2>&1; then
    echo "skipped: npm could not install speedscope@$version (registry unreachable?); see $install_dir.log"
    exit 77
  fi
fi
page=$package/dist/release/index.html
[[ -f $page ]] || { echo "speedscope failed: $page is missing"; exit 1; }

work=$(mktemp -d)
trap '[[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"' EXIT

# speedscope's own way of opening a local file (its command line does the
# same): the page loads the script named by #localProfilePath, which hands it
# the file. The script then asks the page to export what it imported and
# checks that export.
{
  printf 'const TRACE_BASE64 = "'
  base64 -w0 "$trace"
  printf '";\n'
  cat <<'JS'
// The result goes on the root element, which speedscope does not render.
const report = text => document.documentElement.setAttribute('data-check', text);
report('speedscope failed: the trace was not exported');

// Slices per tid in the trace, as the trace says.
const trace = JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(TRACE_BASE64), c => c.charCodeAt(0))));
const slicesPerTid = new Map();
const namesPerTid = new Map();
let slicesWithArgs = 0;
for (const e of trace.traceEvents) {
  if (e.ph !== 'X') continue;
  slicesPerTid.set(e.tid, (slicesPerTid.get(e.tid) ?? 0) + 1);
  if (!namesPerTid.has(e.tid)) namesPerTid.set(e.tid, new Set());
  namesPerTid.get(e.tid).add(e.name);
  if (e.args !== undefined) ++slicesWithArgs;
}

const check = exported => {
  const frames = exported.shared.frames;
  const seen = new Set();
  let slices = 0;
  for (const profile of exported.profiles) {
    const tid = Number((/\(tid (\d+)\)$/.exec(profile.name) ?? [])[1]);
    if (!slicesPerTid.has(tid)) throw new Error(`profile "${profile.name}" is no tile of the trace`);
    let depth = 0, opened = 0;
    const framesOfProfile = new Set();
    for (const event of profile.events) {
      if (event.type === 'O') {
        if (depth !== 0) throw new Error(`${profile.name}: "${frames[event.frame].name.slice(0, 60)}..." at ${event.at} nested at depth ${depth}`);
        ++depth;
        ++opened;
        seen.add(event.frame);
        framesOfProfile.add(event.frame);
      } else {
        --depth;
      }
    }
    if (opened !== slicesPerTid.get(tid)) throw new Error(`${profile.name}: ${opened} slices, the trace has ${slicesPerTid.get(tid)}`);
    if (slicesWithArgs === 0 && framesOfProfile.size !== namesPerTid.get(tid).size) {
      throw new Error(`${profile.name}: ${framesOfProfile.size} distinct frames for ${namesPerTid.get(tid).size} slice names`);
    }
    slices += opened;
  }
  if (exported.profiles.length !== slicesPerTid.size) {
    throw new Error(`${exported.profiles.length} profiles for ${slicesPerTid.size} tiles`);
  }
  return `speedscope ok: ${exported.profiles.length} tiles, ${slices} slices, all at depth 0, ${seen.size} distinct frames`;
};

const createObjectURL = URL.createObjectURL;
URL.createObjectURL = blob => {
  blob.text().then(text => {
    try {
      report(check(JSON.parse(text)));
    } catch (error) {
      report(`speedscope failed: ${error.message}`);
    }
  });
  return createObjectURL.call(URL, blob);
};
window.speedscope.loadFileFromBase64('trace.json', TRACE_BASE64);
// Export once the toolbar offers it, that is once the import is done.
const exportWhenLoaded = () => {
  const button = [...document.querySelectorAll('div,span,button')].find(e => e.children.length === 1 && /^\W*Export$/u.test(e.textContent.trim()));
  if (button) button.click();
  else setTimeout(exportWhenLoaded, 50);
};
setTimeout(exportWhenLoaded, 50);
JS
} >"$work/trace.js"

chromium=(/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync --allow-file-access-from-files
  --user-data-dir="$work/profile" --virtual-time-budget=30000)
url="file://$(realpath "$page")#localProfilePath=${work#/}/trace.js"
output=$(timeout 120 "${chromium[@]}" --dump-dom "$url" 2>/dev/null | grep -o '<html data-check="[^"]*' | sed 's/^<html data-check="//; s/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g' || true)
echo "${output:-speedscope failed: chromium printed no result}"
if [[ -n $screenshot ]]; then
  timeout 120 "${chromium[@]}" --window-size=1400,800 --screenshot="$screenshot" "$url" >/dev/null 2>&1
fi
[[ $output == "speedscope ok:"* ]]

"""The web module's speed in headless Chromium against the native library,
and the size of its WebAssembly.

    bench/web/web_bench.py SITE BUILD PICTURE IMAGE.png [ROUNDS]

SITE is what scripts/build-web wrote, BUILD a cmake build folder with
libspectrum512.a. In each round the native loop (bench/web/native_loop.c)
and the browser's decode(bytes, {into}) run the same number of times, one
after the other, so that both see the same load on the machine; the figures
are medians over the rounds. Encoding alternates the same way, one encode
of IMAGE.png a turn, dithered and not.
"""

import base64
import functools
import gzip
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

site, build, picture, image = (os.path.abspath(p) for p in sys.argv[1:5])
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 15
here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(os.path.dirname(here))
work = tempfile.mkdtemp(prefix="web-bench-")

native = os.path.join(work, "native_loop")
subprocess.run(
    ["cc", "-O2", "-I", os.path.join(source, "spectrum512"), os.path.join(here, "native_loop.c"),
     os.path.join(build, "libspectrum512.a"), "-lstdc++", "-lm", "-o", native],
    check=True,
)

# The image's RGB as the page reads it, through the site's own PNG reader.
rgb_path = os.path.join(work, "image.rgb")
size = subprocess.run(
    ["node", "--input-type=module", "-e",
     "const { readPng } = await import(process.argv[1]);"
     "const { writeFileSync, readFileSync } = await import('node:fs');"
     "const i = await readPng(new Uint8Array(readFileSync(process.argv[2])));"
     "const rgb = new Uint8Array(i.width * i.height * 3);"
     "for (let p = 0; p < i.width * i.height; ++p) for (let k = 0; k < 3; ++k)"
     " rgb[3 * p + k] = Math.floor((i.data[4 * p + k] * i.data[4 * p + 3] + 127) / 255);"
     "writeFileSync(process.argv[3], rgb); console.log(i.width, i.height);",
     os.path.join(site, "images.mjs"), image, rgb_path],
    check=True, capture_output=True, text=True,
).stdout.split()
width, height = int(size[0]), int(size[1])


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
threading.Thread(target=server.serve_forever, daemon=True).start()
options = Options()
options.binary_location = shutil.which("chromium")
for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={work}/profile"):
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
driver.set_script_timeout(600)
driver.get(f"http://127.0.0.1:{server.server_address[1]}/index.html")
driver.execute_async_script(
    "const done = arguments[arguments.length - 1];"
    "const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));"
    "const image = Uint8Array.from(atob(arguments[1]), c => c.charCodeAt(0));"
    "import('./spectrum512.mjs').then(m => {"
    " const into = new ImageData(320, 200);"
    " const rgba = new Uint8ClampedArray(arguments[2] * arguments[3] * 4);"
    " for (let p = 0; p < arguments[2] * arguments[3]; ++p) {"
    "  rgba.set(image.subarray(3 * p, 3 * p + 3), 4 * p); rgba[4 * p + 3] = 255; }"
    " const source = {width: arguments[2], height: arguments[3], data: rgba};"
    " window.bench = {"
    "  decode(n) { const t = performance.now(); for (let i = 0; i < n; ++i) m.decode(bytes, {into});"
    "   return (performance.now() - t) * 1000 / n; },"
    "  encode(dither) { const t = performance.now(); m.encode(source, {dither});"
    "   return (performance.now() - t) * 1000; } };"
    " done(); });",
    base64.b64encode(open(picture, "rb").read()).decode(),
    base64.b64encode(open(rgb_path, "rb").read()).decode(),
    width, height,
)


def native_loop(*args):
    return subprocess.Popen([native, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def native_time(process, runs):
    process.stdin.write(f"{runs}\n")
    process.stdin.flush()
    return float(process.stdout.readline())


def alternate(name, native_process, runs, browser):
    # A first turn of each warms caches and the JIT up; it is not counted.
    native_time(native_process, runs)
    browser()
    natives, browsers = [], []
    for _ in range(rounds):
        natives.append(native_time(native_process, runs))
        browsers.append(browser())
    n, b = statistics.median(natives), statistics.median(browsers)
    ratios = [y / x for x, y in zip(natives, browsers)]
    print(f"| {name} | {n:,.0f} µs | {b:,.0f} µs | {statistics.median(ratios):.2f} "
          f"({min(ratios):.2f}–{max(ratios):.2f}) |")


decoding_runs = 200
print(f"{os.path.basename(picture)}, {os.path.basename(image)} ({width} × {height}), {rounds} rounds\n")
print("| measure | native | Chromium | ratio (range) |")
print("|---|---:|---:|---:|")
decoder = native_loop("decode", picture)
alternate("decode + render into RGBA", decoder, decoding_runs,
          lambda: driver.execute_script("return window.bench.decode(arguments[0])", decoding_runs))
decoder.stdin.close()
for dither, code in (("best", 0), ("none", 1)):
    encoder = native_loop("encode", rgb_path, str(width), str(height), str(code))
    alternate(f"encode, dither {dither}", encoder, 1,
              lambda: driver.execute_script("return window.bench.encode(arguments[0])", dither))
    encoder.stdin.close()
wasm = open(os.path.join(site, "spectrum512.wasm"), "rb").read()
print(f"\nspectrum512.wasm: {len(wasm):,} bytes, {len(gzip.compress(wasm, 9)):,} gzipped (-9)")
driver.quit()
server.shutdown()
shutil.rmtree(work, ignore_errors=True)

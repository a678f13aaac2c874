"""The page in headless Chromium through selenium: files chosen and dropped,
the canvases' pixels and the downloads against the program's output, bad
files, encoding with each choice, labels, a phone's width, and a console
free of errors.

    page_test.py SITE SPCCONV EXAMPLES WORK
"""

import base64
import functools
import http.server
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SITE, SPCCONV, EXAMPLES, WORK = (os.path.abspath(p) for p in sys.argv[1:5])
del sys.argv[1:5]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def spcconv(*args):
    """The program run in WORK, so that its reports name files as the page does."""
    return subprocess.run([SPCCONV, *args], cwd=WORK, capture_output=True, check=False)


def program_pixels(name, reading):
    """The program's PPM of a picture as 8-bit RGBA bytes."""
    run = spcconv(f"--{reading}", name)
    assert run.returncode == 0, run.stderr
    header = b"P6\n320 200\n7\n" if reading == "st" else b"P6\n320 200\n15\n"
    assert run.stdout.startswith(header)
    samples = run.stdout[len(header) :]
    levels = [round(v * 255 / 7) for v in range(8)] if reading == "st" else [v * 17 for v in range(16)]
    out = bytearray(320 * 200 * 4)
    for p in range(320 * 200):
        out[4 * p : 4 * p + 3] = bytes(levels[v] for v in samples[3 * p : 3 * p + 3])
        out[4 * p + 3] = 255
    return bytes(out)


def png(width, height, rgba):
    """An 8-bit RGBA PNG, unfiltered."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    rows = b"".join(b"\0" + rgba[y * width * 4 : (y + 1) * width * 4] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    )


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.files = {}
        sunset = read(os.path.join(EXAMPLES, "sunset.spc"))
        fixtures = {
            "sunset.spc": sunset,
            "sunset-ste.spc": read(os.path.join(EXAMPLES, "sunset-ste.spc")),
            "sunset.spu": read(os.path.join(EXAMPLES, "sunset.spu")),
            "cut.spc": sunset[:20000],
            "empty.spc": b"",
            "notes.txt": b"not a picture at all\n",
            "short.spu": bytes(51103),
            "scene.png": read(os.path.join(EXAMPLES, "sunset-scene.png")),
            "glass.png": png(40, 25, bytes((x * 7 + y * 3) & 0xFF for y in range(25) for x in range(160))),
            "broken.png": read(os.path.join(EXAMPLES, "sunset-scene.png"))[:300],
        }
        for name, data in fixtures.items():
            path = os.path.join(WORK, name)
            with open(path, "wb") as f:
                f.write(data)
            cls.files[name] = path

        # JPEG and WebP go through the browser's own decoder; ImageMagick,
        # where it is installed, makes one.
        if shutil.which("convert"):
            path = os.path.join(WORK, "scene.jpg")
            subprocess.run(["convert", cls.files["scene.png"], path], check=True)
            cls.files["scene.jpg"] = path

        handler = functools.partial(Quiet, directory=SITE)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = f"http://127.0.0.1:{cls.server.server_address[1]}/index.html"

        options = Options()
        options.binary_location = shutil.which("chromium")
        cls.profile = tempfile.mkdtemp(prefix="spcconv-chromium-")
        for flag in (
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            f"--user-data-dir={cls.profile}",
            "--window-size=1280,900",
        ):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses its sandbox to root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        cls.driver.set_script_timeout(120)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.driver.get(self.url)
        self.wait(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))

    def wait(self, condition, seconds=120):
        return WebDriverWait(self.driver, seconds, poll_frequency=0.1).until(condition)

    def choose(self, *names):
        self.driver.find_element(By.ID, "files").send_keys("\n".join(self.files[n] for n in names))

    def settle(self, count):
        """Waits until `count` results are shown and every card is drawn."""
        self.wait(
            lambda d: d.execute_script(
                "const items = [...document.querySelectorAll('#results > li')];"
                "return document.body.dataset.pending === '0' && items.length === arguments[0] &&"
                " items.every(li => li.classList.contains('problem-card') || li.dataset.ready === 'true');",
                count,
            )
        )

    def card(self, name):
        cards = [c for c in self.driver.find_elements(By.CSS_SELECTOR, "#results > li.card") if c.get_attribute("data-name") == name]
        self.assertEqual(len(cards), 1, name)
        return cards[0]

    def canvas_pixels(self, card, which="canvas.picture"):
        encoded = self.driver.execute_script(
            "const c = arguments[0].querySelector(arguments[1]);"
            "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            "let s = ''; for (let i = 0; i < d.length; i += 8192) s += String.fromCharCode(...d.subarray(i, i + 8192));"
            "return btoa(s);",
            card,
            which,
        )
        return base64.b64decode(encoded)

    def download(self, card):
        """The download link's name and bytes, fetched as a click would save them."""
        link = card.find_element(By.CSS_SELECTOR, ".downloads a[download]")
        data = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0].href).then(r => r.arrayBuffer()).then(b => {"
            " const d = new Uint8Array(b); let s = '';"
            " for (let i = 0; i < d.length; i += 8192) s += String.fromCharCode(...d.subarray(i, i + 8192));"
            " done(btoa(s)); });",
            link,
        )
        return link.get_attribute("download"), base64.b64decode(data)

    def png_pixels(self, data):
        """A PNG's pixels as the browser decodes it, with no colour management."""
        encoded = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));"
            "createImageBitmap(new Blob([bytes]), {colorSpaceConversion: 'none'}).then(b => {"
            " const c = new OffscreenCanvas(b.width, b.height); const x = c.getContext('2d');"
            " x.drawImage(b, 0, 0); const d = x.getImageData(0, 0, b.width, b.height).data;"
            " let s = ''; for (let i = 0; i < d.length; i += 8192) s += String.fromCharCode(...d.subarray(i, i + 8192));"
            " done(btoa(s)); });",
            base64.b64encode(data).decode(),
        )
        return base64.b64decode(encoded)

    def choose_option(self, name, value):
        self.driver.find_element(By.CSS_SELECTOR, f"input[name='{name}'][value='{value}']").click()

    def assert_no_console_errors(self):
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])

    def test_pictures_show_the_programs_pixels_and_download_them(self):
        names = ["sunset.spc", "sunset-ste.spc", "sunset.spu", "cut.spc"]
        self.choose(*names)
        self.settle(len(names))
        own = {"sunset.spc": "st", "sunset-ste.spc": "ste", "sunset.spu": "st", "cut.spc": "st"}
        for name in names:
            card = self.card(name)
            self.assertEqual(card.get_attribute("data-ste"), str(own[name] == "ste").lower(), name)
            expected = program_pixels(name, own[name])
            self.assertEqual(self.canvas_pixels(card), expected, name)
            download_name, data = self.download(card)
            self.assertEqual(download_name, name.rsplit(".", 1)[0] + ".png")
            self.assertEqual(self.png_pixels(data), expected, f"{name}'s PNG")
            canvas = card.find_element(By.CSS_SELECTOR, "canvas.picture")
            self.assertEqual((canvas.get_attribute("width"), canvas.get_attribute("height")), ("320", "200"))
            self.assertEqual(canvas.value_of_css_property("image-rendering"), "pixelated")
        caption = self.card("sunset.spc").find_element(By.TAG_NAME, "figcaption").text
        self.assertIn("compressed (.spc)", caption)
        self.assertIn("ST colours", caption)
        self.assertIn("uncompressed (.spu)", self.card("sunset.spu").find_element(By.TAG_NAME, "figcaption").text)
        self.assertIn("STE colours", self.card("sunset-ste.spc").find_element(By.TAG_NAME, "figcaption").text)
        # The warning is the program's, without its name.
        warning = self.card("cut.spc").find_element(By.CLASS_NAME, "warning").text
        program = spcconv("cut.spc").stderr.decode().strip()
        self.assertEqual("spcconv: " + warning, program)

        # Every picture again in each reading the program offers.
        for reading in ("ste", "st"):
            self.choose_option("reading", reading)
            self.wait(
                lambda d: all(self.card(n).get_attribute("data-ste") == str(reading == "ste").lower() for n in names)
            )
            self.settle(len(names))
            for name in names:
                self.assertEqual(self.canvas_pixels(self.card(name)), program_pixels(name, reading), f"{name} --{reading}")
        self.assert_no_console_errors()

    def test_bad_files_are_named_and_the_page_goes_on(self):
        names = ["empty.spc", "notes.txt", "sunset.spc", "short.spu", "broken.png"]
        self.choose(*names)
        self.settle(len(names))
        problems = [p.text for p in self.driver.find_elements(By.CSS_SELECTOR, "#results .problem")]
        neither = "not a Spectrum picture, nor a PNG, PPM, PGM, JPEG or WebP image"
        self.assertEqual(
            problems,
            [
                f"'empty.spc': {neither}",
                f"'notes.txt': {neither}",
                f"'short.spu': {neither}",
                "'broken.png': a damaged PNG image: the file ends early",
            ],
        )
        # The program's words for the same files.
        for name in ("empty.spc", "notes.txt", "short.spu"):
            self.assertIn(f"'{name}': not a Spectrum picture", spcconv(name).stderr.decode())
        self.assertIn("'broken.png': a damaged PNG image: the file ends early", spcconv("-o", "x.spc", "broken.png").stderr.decode())
        self.assertEqual(self.canvas_pixels(self.card("sunset.spc")), program_pixels("sunset.spc", "st"))
        # And files chosen later still open.
        self.choose("sunset.spu")
        self.settle(len(names) + 1)
        self.assert_no_console_errors()

    def test_images_are_encoded_into_the_programs_bytes(self):
        names = ["scene.png", "glass.png"]
        self.choose(*names)
        self.settle(len(names))
        for name in names:
            download_name, data = self.download(self.card(name))
            self.assertEqual(download_name, name[:-4] + ".spc")
            spcconv("-o", "expected.spc", name)
            self.assertEqual(data, read(os.path.join(WORK, "expected.spc")), name)
        # Each choice, as the program's options.
        self.choose_option("form", "spu")
        self.choose_option("machine", "ste")
        self.driver.find_element(By.CSS_SELECTOR, "#dither option[value='none']").click()
        self.driver.find_element(By.ID, "fill").click()
        self.wait(lambda d: all(self.card(n).get_attribute("data-form") == "spu" for n in names))
        self.settle(len(names))
        for name in names:
            card = self.card(name)
            download_name, data = self.download(card)
            self.assertEqual(download_name, name[:-4] + ".spu")
            spcconv("-o", "expected.spu", "--ste", "--dither", "none", "--fill", name)
            self.assertEqual(data, read(os.path.join(WORK, "expected.spu")), name)
            # The picture shown beside the image is the file's own.
            spcconv("--ste", "-o", "expected.ppm", "expected.spu")
            self.assertEqual(self.canvas_pixels(card), program_pixels("expected.spu", "ste"), name)
            self.assertEqual(len(card.find_elements(By.CSS_SELECTOR, "canvas")), 2)
        self.assert_no_console_errors()

    def test_a_jpeg_is_encoded_through_the_browsers_decoder(self):
        if "scene.jpg" not in self.files:
            self.skipTest("ImageMagick's convert is not installed to make a JPEG")
        self.choose("scene.jpg")
        self.settle(1)
        download_name, data = self.download(self.card("scene.jpg"))
        self.assertEqual(download_name, "scene.spc")
        with open(os.path.join(WORK, "from-jpeg.spc"), "wb") as f:
            f.write(data)
        run = spcconv("--strict", "-o", "from-jpeg.ppm", "from-jpeg.spc")
        self.assertEqual((run.returncode, run.stderr), (0, b""), "a whole, sound picture")
        self.assert_no_console_errors()

    def test_files_dropped_anywhere_open(self):
        data = base64.b64encode(read(self.files["sunset.spu"])).decode()
        self.driver.execute_script(
            "const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));"
            "const transfer = new DataTransfer();"
            "transfer.items.add(new File([bytes], 'dropped.spu'));"
            "const target = document.querySelector('h1');"
            "for (const type of ['dragenter', 'dragover', 'drop'])"
            "  target.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));",
            data,
        )
        self.settle(1)
        shutil.copy(self.files["sunset.spu"], os.path.join(WORK, "dropped.spu"))
        self.assertEqual(self.canvas_pixels(self.card("dropped.spu")), program_pixels("dropped.spu", "st"))
        self.assertEqual(self.driver.current_url, self.url, "the page stays")
        self.assert_no_console_errors()

    def test_works_offline_once_loaded(self):
        # A server of its own, stopped once the page has loaded.
        handler = functools.partial(Quiet, directory=SITE)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.driver.get(f"http://127.0.0.1:{server.server_address[1]}/index.html")
        self.wait(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
        server.shutdown()
        server.server_close()
        self.choose("sunset.spc", "glass.png")
        self.settle(2)
        self.assertEqual(self.canvas_pixels(self.card("sunset.spc")), program_pixels("sunset.spc", "st"))
        spcconv("-o", "offline.spc", "glass.png")
        self.assertEqual(self.download(self.card("glass.png"))[1], read(os.path.join(WORK, "offline.spc")))
        self.assert_no_console_errors()

    def test_labelled_keyboard_usable_and_narrow(self):
        unlabelled = self.driver.execute_script(
            "return [...document.querySelectorAll('input, select')]"
            ".filter(e => e.labels.length === 0 && !e.getAttribute('aria-label')).map(e => e.outerHTML);"
        )
        self.assertEqual(unlabelled, [])
        # Tab reaches every control, in the page's order.
        reached = set()
        for _ in range(20):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            active = self.driver.switch_to.active_element
            reached.add(active.get_attribute("id") or active.get_attribute("name"))
        self.assertTrue({"files", "reading", "form", "machine", "dither", "fill"} <= reached, reached)
        # A picture opened, then the page at a phone's width: nothing wider
        # than the screen.
        self.choose("sunset.spc")
        self.settle(1)
        canvas = self.card("sunset.spc").find_element(By.CSS_SELECTOR, "canvas")
        self.assertEqual(canvas.get_attribute("role"), "img")
        self.assertIn("sunset.spc", canvas.get_attribute("aria-label"))
        self.driver.set_window_size(390, 844)
        time.sleep(0.3)
        widths = self.driver.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]"
        )
        self.assertLessEqual(widths[0], widths[1])
        self.driver.set_window_size(1280, 900)
        self.assert_no_console_errors()


if __name__ == "__main__":
    unittest.main(verbosity=2)

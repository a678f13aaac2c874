"""Tests of the Python package with the real Pillow and numpy, against what
the program itself writes for the same input: its PNG images, its encoded
pictures, its warnings and reports, and its version.

Run by run_tests.sh in the virtual environment it builds the package into,
with SPCCONV naming the program and SPECTRUM512_EXAMPLES the examples folder.
"""

import importlib.metadata
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

import numpy
import PIL
from PIL import Image

import spectrum512

SPCCONV = os.environ["SPCCONV"]
EXAMPLES = os.environ["SPECTRUM512_EXAMPLES"]
WIDTH, HEIGHT = 320, 200
UNCOMPRESSED_BYTES = 51104


def example(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


def run(arguments, data=None):
    """The program's result for data on standard input: (status, output, reports)."""
    done = subprocess.run([SPCCONV] + arguments, input=data, capture_output=True, check=False)
    return done.returncode, done.stdout, done.stderr.decode()


def program_rgb(data, *options):
    """The 8-bit RGB rows of the PNG image that spcconv --png writes of a picture."""
    status, png, reports = run(["--png", *options], data)
    if status != 0:
        raise AssertionError("spcconv --png failed: " + reports)
    return Image.open(io.BytesIO(png)).convert("RGB").tobytes()


def program_report(data, *options):
    """The program's one report for a picture on standard input, in the words the
    package uses: 'the input' where the program names standard input."""
    reports = run(["--png", *options], data)[2].splitlines()
    assert len(reports) == 1, reports
    line = reports[0].removeprefix("spcconv: ").removeprefix("warning: ")
    return line.replace("standard input", "the input", 1)


def program_encode(image_path, *options, suffix=".spc"):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out" + suffix)
        status, _, reports = run(["-o", out, *options, image_path])
        if status != 0:
            raise AssertionError("spcconv failed to encode: " + reports)
        with open(out, "rb") as f:
            return f.read()


SUNSET = example("sunset.spc")
SUNSET_STE = example("sunset-ste.spc")
SUNSET_SPU = example("sunset.spu")
ENCODED = example("sunset-encoded.spc")
CUT = SUNSET[:9000]
# bitmap_size 100 bytes short: the records end before the screen is full.
DAMAGED = SUNSET[:4] + struct.pack(">i", struct.unpack(">i", SUNSET[4:8])[0] - 100) + SUNSET[8:]
# A header that claims the largest bitmap section there can be.
HUGE_CLAIM = b"SP\0\0\x7f\xff\xff\xff\0\0\0\0"
PICTURES = {
    "sunset.spc": SUNSET,
    "sunset-ste.spc": SUNSET_STE,
    "sunset.spu": SUNSET_SPU,
    "sunset-encoded.spc": ENCODED,
    "cut": CUT,
    "damaged": DAMAGED,
    "padded spu": SUNSET_SPU + b"\x1a" * 96,
}


class DecodeTest(unittest.TestCase):
    def test_pixels_are_the_programs_in_every_reading(self):
        for name, data in PICTURES.items():
            for reading, options in ((None, ()), ("st", ("--st",)), ("ste", ("--ste",))):
                with self.subTest(picture=name, reading=reading):
                    picture = spectrum512.decode(data, reading)
                    self.assertEqual(picture.rgb, program_rgb(data, *options))
                    self.assertEqual((picture.width, picture.height), (WIDTH, HEIGHT))
                    if reading is not None:
                        self.assertEqual(picture.reading, reading)

    def test_form_and_default_reading(self):
        for name, form, reading in (
            ("sunset.spc", "compressed", "st"),
            ("sunset-ste.spc", "compressed", "ste"),
            ("sunset.spu", "uncompressed", "st"),
            ("padded spu", "uncompressed", "st"),
        ):
            with self.subTest(picture=name):
                picture = spectrum512.decode(PICTURES[name])
                self.assertEqual((picture.form, picture.reading), (form, reading))
                self.assertIsNone(picture.warning)
                self.assertEqual(spectrum512.identify(PICTURES[name]), form)

    def test_a_cut_or_damaged_picture_warns_as_the_program_does(self):
        for name in ("cut", "damaged"):
            with self.subTest(picture=name):
                data = PICTURES[name]
                expected = program_report(data)
                self.assertEqual(spectrum512.decode(data).warning, expected)
                # --strict refuses it with the same words, and so does strict=True.
                self.assertEqual(program_report(data, "--strict"), expected)
                with self.assertRaises(spectrum512.Error) as raised:
                    spectrum512.decode(data, strict=True)
                self.assertEqual(str(raised.exception), expected)
        self.assertIsNotNone(spectrum512.decode(b"SP").warning)

    def test_what_is_not_a_picture(self):
        cases = {
            "empty": b"",
            "one byte": b"S",
            "text": b"hello, world\n",
            "one byte short": SUNSET_SPU[:-1],
            "padding too long": SUNSET_SPU + b"\x00" * 97,
            "mixed padding": SUNSET_SPU + b"\x00\x1a",
        }
        for name, data in cases.items():
            with self.subTest(case=name):
                self.assertIsNone(spectrum512.identify(data))
                with self.assertRaises(spectrum512.Error) as raised:
                    spectrum512.decode(data)
                self.assertIsInstance(raised.exception, ValueError)
                self.assertEqual(str(raised.exception), "not a Spectrum picture")
                # The program refuses it too.
                self.assertIn("not a Spectrum picture", run(["--png"], data)[2])
        png = run(["--png"], SUNSET)[1]
        self.assertIsNone(spectrum512.identify(png))
        self.assertRaises(spectrum512.Error, spectrum512.decode, png)

    def test_arguments(self):
        with self.assertRaises(spectrum512.Error) as raised:
            spectrum512.decode(SUNSET, reading="amiga")
        self.assertEqual(str(raised.exception), "invalid reading 'amiga': use st or ste")
        for wrong in (None, "SP", 5):
            with self.subTest(data=wrong), self.assertRaises(TypeError):
                spectrum512.decode(wrong)
        with self.assertRaises(TypeError):
            spectrum512.decode(SUNSET, reading=1)
        with self.assertRaises(TypeError):
            spectrum512.Picture()
        # Any bytes-like object is data.
        self.assertEqual(spectrum512.decode(bytearray(SUNSET)).rgb, spectrum512.decode(SUNSET).rgb)
        self.assertEqual(spectrum512.decode(memoryview(SUNSET_SPU)).form, "uncompressed")

    def test_threads_decode_at_once(self):
        expected = {name: spectrum512.decode(data).rgb for name, data in PICTURES.items()}
        failures = []

        def work():
            for _ in range(20):
                for name, data in PICTURES.items():
                    if spectrum512.decode(data).rgb != expected[name]:
                        failures.append(name)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


class NumpyTest(unittest.TestCase):
    def test_an_array_shares_the_pictures_pixels(self):
        picture = spectrum512.decode(SUNSET_STE)
        array = numpy.asarray(picture)
        self.assertEqual((array.shape, array.dtype), ((HEIGHT, WIDTH, 3), numpy.uint8))
        self.assertTrue(numpy.shares_memory(array, numpy.frombuffer(picture.rgb, numpy.uint8)))
        self.assertEqual(array.tobytes(), picture.rgb)
        self.assertEqual(array[10, 7].tolist(), list(picture.rgb[10 * 960 + 7 * 3:][:3]))
        # The pixels are the picture's: they cannot be written through it.
        self.assertFalse(array.flags.writeable)
        with self.assertRaises(ValueError):
            array[0, 0, 0] = 1
        with self.assertRaises(TypeError):
            memoryview(picture)[0, 0, 0] = 1
        view = memoryview(picture)
        self.assertEqual((view.shape, view.strides, view.format), ((200, 320, 3), (960, 3, 1), "B"))
        # The array keeps the picture's pixels alive.
        del picture, view
        self.assertEqual(array.tobytes(), spectrum512.decode(SUNSET_STE).rgb)


def save_png(image, folder, name):
    path = os.path.join(folder, name)
    image.save(path)
    return path


def test_images(folder):
    """Images of the kinds a script hands over, saved as PNG files for the program."""
    y, x = numpy.mgrid[0:HEIGHT, 0:WIDTH]
    gradient = numpy.stack([x * 255 // (WIDTH - 1), y * 255 // (HEIGHT - 1), (x + y) % 256], axis=2)
    rgb = Image.fromarray(gradient.astype(numpy.uint8), "RGB")
    small = rgb.resize((97, 61))
    rgba = small.convert("RGBA")
    rgba.putalpha(Image.fromarray((numpy.mgrid[0:61, 0:97][1] * 255 // 96).astype(numpy.uint8)))
    return {
        "320x200 RGB": save_png(rgb, folder, "rgb.png"),
        "97x61 RGBA": save_png(rgba, folder, "rgba.png"),
        "grey": save_png(small.convert("L"), folder, "grey.png"),
        "palette": save_png(small.quantize(40), folder, "palette.png"),
        "16-bit grey": save_png(
            Image.fromarray((numpy.mgrid[0:61, 0:97][1] * 677).astype(numpy.uint16)), folder,
            "grey16.png"),
    }


class EncodeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.images = test_images(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_the_programs_bytes_for_every_kind_of_image(self):
        for name, path in self.images.items():
            with self.subTest(image=name):
                self.assertEqual(
                    spectrum512.encode(Image.open(path), dither="none"),
                    program_encode(path, "--dither", "none"),
                )

    def test_the_programs_bytes_for_every_option(self):
        path = self.images["97x61 RGBA"]
        image = Image.open(path)
        for keywords, options, suffix in (
            ({}, (), ".spc"),
            ({"form": "spu", "machine": "ste"}, ("--ste",), ".spu"),
            ({"form": "uncompressed", "dither": "none", "fill": True}, ("--dither", "none", "--fill"), ".spu"),
            ({"machine": "ste", "dither": "none"}, ("--ste", "--dither", "none"), ".spc"),
        ):
            with self.subTest(keywords=keywords):
                self.assertEqual(
                    spectrum512.encode(image, **keywords),
                    program_encode(path, *options, suffix=suffix),
                )

    def test_arrays_of_any_layout(self):
        path = self.images["320x200 RGB"]
        expected = program_encode(path, "--dither", "none")
        array = numpy.asarray(Image.open(path))
        self.assertEqual(spectrum512.encode(array, dither="none"), expected)
        self.assertEqual(spectrum512.encode(memoryview(array), dither="none"), expected)
        # Rows apart, columns apart, rows reversed: the same as a packed copy.
        wide = numpy.zeros((HEIGHT, WIDTH + 5, 3), numpy.uint8)
        wide[:, :WIDTH] = array
        self.assertEqual(spectrum512.encode(wide[:, :WIDTH], dither="none"), expected)
        for view in (array[:, ::2], array[::-1], array[::3, ::-2]):
            with self.subTest(strides=view.strides):
                self.assertEqual(
                    spectrum512.encode(view, dither="none"),
                    spectrum512.encode(numpy.ascontiguousarray(view), dither="none"),
                )
        # With alpha, as a PIL image with alpha.
        rgba = Image.open(self.images["97x61 RGBA"])
        self.assertEqual(
            spectrum512.encode(numpy.asarray(rgba), dither="none"),
            spectrum512.encode(rgba, dither="none"),
        )

    def test_a_decoded_picture_encodes_back_to_its_pixels(self):
        for name in ("sunset.spc", "sunset.spu", "sunset-encoded.spc", "sunset-ste.spc"):
            with self.subTest(picture=name):
                picture = spectrum512.decode(PICTURES[name])
                form = "spu" if picture.form == "uncompressed" else "spc"
                again = spectrum512.encode(picture, form=form, machine=picture.reading)
                self.assertEqual(spectrum512.decode(again).rgb, picture.rgb)

    def test_what_cannot_be_encoded(self):
        _, _, reports = run(["--dither", "x", "-o", "x.spc", self.images["grey"]])
        dither_report = reports.splitlines()[0].removeprefix("spcconv: ")
        cases = (
            ({"dither": "x"}, dither_report),
            ({"form": "png"}, "invalid form 'png': use spc or spu"),
            ({"machine": "falcon"}, "invalid machine 'falcon': use st or ste"),
        )
        image = Image.open(self.images["grey"])
        for keywords, message in cases:
            with self.subTest(keywords=keywords):
                with self.assertRaises(spectrum512.Error) as raised:
                    spectrum512.encode(image, **keywords)
                self.assertEqual(str(raised.exception), message)
        for array, message in (
            (numpy.zeros((0, 4, 3), numpy.uint8), "an image of no pixels"),
            (numpy.zeros((4, 4), numpy.uint8), "an image to encode is a (height, width, 3) array"),
            (numpy.zeros((4, 4, 3), numpy.float32), "an image to encode has 8-bit samples"),
            # Many pixels that take no memory: refused before anything is read.
            (numpy.broadcast_to(numpy.zeros(3, numpy.uint8), (8193, 8192, 3)),
             "an image of 8192x8193 pixels, more than the 67108864 an image may have"),
        ):
            with self.subTest(shape=array.shape, dtype=array.dtype):
                with self.assertRaises(spectrum512.Error) as raised:
                    spectrum512.encode(array)
                self.assertTrue(str(raised.exception).startswith(message), str(raised.exception))
        with self.assertRaises(TypeError):
            spectrum512.encode("a picture")
        # The compiled half checks what it is handed, whoever calls it: rows
        # whose stride would wrap past the end of the bytes are refused.
        for stride in (2**62, 2**63 - 1):
            with self.subTest(stride=stride), self.assertRaises(ValueError):
                spectrum512._encode(bytes(100), 1, 3, stride, 3, "spc", "st", "none", False)


class PillowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        spectrum512.register_pillow()
        spectrum512.register_pillow()  # a second call changes nothing
        cls.folder = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_opens_both_forms_by_content_from_paths_and_files(self):
        for name, data, form in (
            ("sunset.spc", SUNSET, "SPC"),
            ("sunset-ste.spc", SUNSET_STE, "SPC"),
            ("sunset.spu", SUNSET_SPU, "SPU"),
            ("padded spu", PICTURES["padded spu"], "SPU"),
        ):
            expected = program_rgb(data)
            no_suffix = self.write("picture", data)
            wrong_suffix = self.write("picture.spu" if form == "SPC" else "picture.spc", data)
            for how, source in (
                ("path without a suffix", no_suffix),
                ("path with the other suffix", wrong_suffix),
                ("file object", open(no_suffix, "rb")),
                ("bytes in memory", io.BytesIO(data)),
            ):
                with self.subTest(picture=name, opened_by=how):
                    with Image.open(source) as im:
                        self.assertEqual((im.format, im.size, im.mode), (form, (WIDTH, HEIGHT), "RGB"))
                        self.assertNotIn("warning", im.info)
                        self.assertEqual(im.tobytes(), expected)
                    if hasattr(source, "close"):
                        source.close()

    def test_a_file_pillow_opened_is_closed_after_load(self):
        im = Image.open(self.write("picture", SUNSET))
        fp = im.fp
        im.load()
        self.assertTrue(fp.closed)
        self.assertEqual(numpy.asarray(im).tobytes(), program_rgb(SUNSET))

    def test_a_cut_or_damaged_picture_opens_with_the_warning(self):
        cases = dict(PICTURES, **{"a huge claim cut short": HUGE_CLAIM + bytes(1000)})
        for name in ("cut", "damaged", "a huge claim cut short"):
            with self.subTest(picture=name):
                with Image.open(io.BytesIO(cases[name])) as im:
                    self.assertEqual(im.info["warning"], program_report(cases[name]))
                    self.assertEqual(im.tobytes(), program_rgb(cases[name]))

    def test_what_is_not_a_picture_is_unidentified(self):
        for name, data in (
            ("text", b"hello, world\n" * 100),
            ("one byte short", SUNSET_SPU[:-1]),
            ("mixed padding", SUNSET_SPU + b"\x00\x1a"),
            # What a viewer's plug-in refuses too rather than keep it all.
            ("a huge claim with as much data", HUGE_CLAIM + bytes(4 * 1024 * 1024)),
        ):
            with self.subTest(case=name), self.assertRaises(PIL.UnidentifiedImageError):
                Image.open(io.BytesIO(data))

    def test_other_formats_keep_their_files(self):
        # A TIFF file of exactly the uncompressed form's length: its signature
        # is TIFF's, so it is a TIFF image, not a picture without one.
        tiff = io.BytesIO()
        Image.new("RGB", (320, 53), (10, 20, 30)).save(tiff, "TIFF")
        data = tiff.getvalue()
        self.assertLess(len(data), UNCOMPRESSED_BYTES)
        data += bytes(UNCOMPRESSED_BYTES - len(data))
        self.assertEqual(spectrum512.identify(data), "uncompressed")
        self.assertEqual(Image.open(io.BytesIO(data)).format, "TIFF")
        png = run(["--png"], SUNSET)[1]
        self.assertEqual(Image.open(io.BytesIO(png)).format, "PNG")

    def test_save_keeps_every_pixel_and_writes_the_programs_bytes(self):
        for name, suffix in (
            ("sunset.spc", ".spc"),
            ("sunset-ste.spc", ".spc"),
            ("sunset.spu", ".spu"),
            ("sunset-encoded.spc", ".spc"),
        ):
            with self.subTest(picture=name):
                data = PICTURES[name]
                im = Image.open(io.BytesIO(data))
                out = os.path.join(self.folder, "saved" + suffix)
                im.save(out)
                with open(out, "rb") as f:
                    saved = f.read()
                self.assertEqual(spectrum512.decode(saved).rgb, im.tobytes())
                self.assertEqual(spectrum512.identify(saved), spectrum512.decode(data).form)
                # The program encodes the same image, in the colours it was
                # read in, to the same bytes.
                png = self.write("picture.png", run(["--png"], data)[1])
                reading = spectrum512.decode(data).reading
                self.assertEqual(saved, program_encode(png, "--" + reading, suffix=suffix))

    def test_save_by_format_name_with_options(self):
        im = Image.open(io.BytesIO(SUNSET))
        for format_name, form in (("SPC", "compressed"), ("SPU", "uncompressed"), ("spu", "uncompressed")):
            with self.subTest(format=format_name):
                out = io.BytesIO()
                im.save(out, format=format_name)
                self.assertEqual(spectrum512.decode(out.getvalue()).form, form)
        out = io.BytesIO()
        im.save(out, format="SPC", machine="ste", dither="none")
        self.assertEqual(out.getvalue(), spectrum512.encode(im, machine="ste", dither="none"))
        with self.assertRaises(spectrum512.Error):
            im.save(io.BytesIO(), format="SPC", dither="x")

    def test_saves_any_image(self):
        image = Image.new("RGB", (64, 48), (200, 100, 50))
        out = io.BytesIO()
        image.save(out, format="SPC")
        self.assertEqual(out.getvalue(), spectrum512.encode(image))
        self.assertEqual(Image.open(io.BytesIO(out.getvalue())).format, "SPC")
        self.assertEqual(Image.registered_extensions()[".spu"], "SPU")


class PackageTest(unittest.TestCase):
    def test_version_is_the_programs(self):
        status, output, _ = run(["--version"])
        self.assertEqual(status, 0)
        program_version = output.decode().splitlines()[0].split()[-1]
        self.assertEqual(spectrum512.__version__, program_version)
        self.assertEqual(importlib.metadata.version("spectrum512"), program_version)

    def test_every_public_name_has_a_docstring(self):
        names = list(spectrum512.__all__)
        self.assertIn("register_pillow", names)
        for name in names:
            if name == "__version__":
                continue
            with self.subTest(name=name):
                self.assertTrue((getattr(spectrum512, name).__doc__ or "").strip())
        for attribute in ("width", "height", "form", "reading", "rgb", "warning"):
            with self.subTest(attribute=attribute):
                self.assertTrue(getattr(spectrum512.Picture, attribute).__doc__.strip())
        self.assertTrue(spectrum512.__doc__.strip())
        self.assertTrue(issubclass(spectrum512.Error, ValueError))


if __name__ == "__main__":
    # No test found is a failure, not a pass.
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.testsRun > 0 and result.wasSuccessful() else 1)

"""Pillow's load of a picture through the Python package, against the
library's own decode and render of the same picture, round by round in turn
in one process, so that drift in the machine falls on all alike.

    PYTHON bench/python_load.py build/libspectrum512.so [PICTURE [ROUNDS]]

PYTHON is one that has the package and Pillow, such as the suite's
build/tests/python/venv/bin/python. The library's calls go through ctypes to
the shared library of the same sources; what a ctypes call adds is measured
too ("call"), and is a few per cent of the library's figure. Prints the
median time of a round of each, its quartiles and its ratio to the
library's:

    pillow path    Image.open(path).load(): opening and reading the file too
    pillow memory  Image.open(io.BytesIO(data)).load()
    decode         spectrum512.decode(data), without Pillow
    library        spectrum512_decode, spectrum512_render_into (RGB, into one
                   buffer kept for every round) and spectrum512_free, from
                   bytes in memory
    call           an empty call through ctypes (spectrum512_version)
"""

import ctypes
import io
import os
import statistics
import sys
import time

from PIL import Image

import spectrum512

HERE = os.path.dirname(os.path.abspath(__file__))
RGB_BYTES = 320 * 200 * 3
ROW_BYTES = 320 * 3
LAYOUT_RGB = 0
WARM_UP = 50


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    library = ctypes.CDLL(sys.argv[1])
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "examples", "sunset.spc")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    with open(path, "rb") as f:
        data = f.read()
    spectrum512.register_pillow()

    library.spectrum512_decode.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                           ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]
    library.spectrum512_default_reading.argtypes = [ctypes.c_void_p]
    library.spectrum512_render_into.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t]
    library.spectrum512_free.argtypes = [ctypes.c_void_p]
    rgb = ctypes.create_string_buffer(RGB_BYTES)
    picture = ctypes.c_void_p()

    def decode_and_render():
        if library.spectrum512_decode(data, len(data), ctypes.byref(picture), None) != 0:
            raise SystemExit("%s is not a picture" % path)
        reading = library.spectrum512_default_reading(picture)
        library.spectrum512_render_into(picture, reading, LAYOUT_RGB, rgb, ROW_BYTES, RGB_BYTES)
        library.spectrum512_free(picture)

    measures = {
        "pillow path": lambda: Image.open(path).load(),
        "pillow memory": lambda: Image.open(io.BytesIO(data)).load(),
        "decode": lambda: spectrum512.decode(data),
        "library": decode_and_render,
        "call": library.spectrum512_version,
    }
    times = {name: [] for name in measures}
    clock = time.perf_counter_ns
    for round_number in range(WARM_UP + rounds):
        for name, measure in measures.items():
            start = clock()
            measure()
            elapsed = clock() - start
            if round_number >= WARM_UP:
                times[name].append(elapsed)
    print("%s (%d bytes), %d rounds of each in turn" % (path, len(data), rounds))
    library_median = statistics.median(times["library"])
    for name, values in times.items():
        quartiles = statistics.quantiles(values, n=4)
        print("%-14s %8.1f us (quartiles %7.1f, %7.1f)  %5.2f x the library's" % (
            name, statistics.median(values) / 1000, quartiles[0] / 1000, quartiles[2] / 1000,
            statistics.median(values) / library_median))


if __name__ == "__main__":
    main()

"""Pillow's load of a picture through the Python package, against the
library's own decode and render of the same picture (bench/decode_render.cc),
in alternating blocks of rounds so that drift in the machine falls on both.

    PYTHON bench/python_load.py build/bench/decode_render [PICTURE [BLOCKS [ROUNDS]]]

PYTHON is one that has the package and Pillow, such as the suite's
build/tests/python/venv/bin/python. Prints the median time of a round of
each and its ratio to the library's:

    pillow path    Image.open(path).load(): opening and reading the file too
    pillow memory  Image.open(io.BytesIO(data)).load()
    decode         spectrum512.decode(data), without Pillow
    library        spectrum512_decode and spectrum512_render, in C, from memory
"""

import io
import os
import statistics
import subprocess
import sys
import time

from PIL import Image

import spectrum512

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    library = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "examples", "sunset.spc")
    blocks = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    with open(path, "rb") as f:
        data = f.read()
    spectrum512.register_pillow()

    def pillow_path():
        Image.open(path).load()

    def pillow_memory():
        Image.open(io.BytesIO(data)).load()

    def decode():
        spectrum512.decode(data)

    measures = {"pillow path": pillow_path, "pillow memory": pillow_memory, "decode": decode}
    times = {name: [] for name in list(measures) + ["library"]}
    clock = time.perf_counter_ns
    with subprocess.Popen([library, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          text=True) as child:
        for block in range(blocks):
            for name, measure in measures.items():
                for _ in range(rounds):
                    start = clock()
                    measure()
                    times[name].append(clock() - start)
            child.stdin.write("%d\n" % rounds)
            child.stdin.flush()
            times["library"].extend(int(t) for t in child.stdout.readline().split())
        child.stdin.close()
    # The first block warms caches and allocators up.
    medians = {name: statistics.median(values[rounds:]) for name, values in times.items()}
    print("%s (%d bytes), %d blocks of %d rounds each, alternating" % (path, len(data), blocks, rounds))
    for name, median in medians.items():
        print("%-14s %9.1f us  %5.2f x the library's" % (name, median / 1000,
                                                         median / medians["library"]))


if __name__ == "__main__":
    main()

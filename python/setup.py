"""Builds spectrum512's compiled module with the library's own sources in it.

The library lives beside this folder, in ../spectrum512, in the project's
tree. A source distribution carries a copy of it in vendor/spectrum512 (made
by the sdist command below), so that it builds where the project's tree is
not. The version is the one the library's header states.
"""

import glob
import os
import re
import shutil

from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))


def library_root():
    """The folder that holds spectrum512/spectrum512.h: the sdist's copy or the project."""
    for root in (os.path.join(HERE, "vendor"), os.path.dirname(HERE)):
        if os.path.isfile(os.path.join(root, "spectrum512", "spectrum512.h")):
            return root
    raise SystemExit(
        "spectrum512's sources are neither in vendor/spectrum512 nor in ../spectrum512: "
        "build from the project's tree or from a source distribution"
    )


ROOT = library_root()


def header_version():
    """MAJOR.MINOR.PATCH from the SPECTRUM512_VERSION_* macros of the header."""
    with open(os.path.join(ROOT, "spectrum512", "spectrum512.h"), encoding="utf-8") as header:
        text = header.read()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.search(r"^#define SPECTRUM512_VERSION_%s (\d+)\s*$" % part, text, re.M)
        if not found:
            raise SystemExit("spectrum512.h states no SPECTRUM512_VERSION_%s" % part)
        parts.append(found.group(1))
    return ".".join(parts)


def relative(path):
    # setuptools wants sources relative to this folder, with forward slashes.
    return os.path.relpath(path, HERE).replace(os.sep, "/")


library_sources = sorted(glob.glob(os.path.join(ROOT, "spectrum512", "*.cc")))


class build_ext_in_parallel(build_ext):
    """Compiles the module's sources several at a time: build_ext's --parallel N,
    else SPECTRUM512_BUILD_JOBS, else one a processor."""

    def build_extensions(self):
        jobs = self.parallel or int(os.environ.get("SPECTRUM512_BUILD_JOBS", "0")) or os.cpu_count()
        compiler = self.compiler

        def compile_all(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                        extra_preargs=None, extra_postargs=None, depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def compile_one(obj):
                source, suffix = build[obj]
                compiler._compile(obj, source, suffix, cc_args, extra_postargs, pp_opts)

            with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
                list(pool.map(compile_one, objects))
            return objects

        compiler.compile = compile_all
        super().build_extensions()


class sdist_with_library(sdist):
    """A source distribution that carries the library's sources in vendor/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        if ROOT == os.path.join(HERE, "vendor"):
            return  # an sdist made from an sdist: the copy is among its files
        target = os.path.join(base_dir, "vendor", "spectrum512")
        os.makedirs(target, exist_ok=True)
        for path in sorted(glob.glob(os.path.join(ROOT, "spectrum512", "*"))):
            if path.endswith((".cc", ".h")):
                shutil.copy2(path, target)
        shutil.copy2(os.path.join(os.path.dirname(HERE), "LICENSE"), base_dir)


extension = Extension(
    "spectrum512._spectrum512",
    sources=["extension/module.cc"] + [relative(path) for path in library_sources],
    include_dirs=[ROOT],
    # A changed header rebuilds the module.
    depends=[relative(path) for path in sorted(glob.glob(os.path.join(ROOT, "spectrum512", "*.h")))],
    language="c++",
    # Only the module's entry point is exported; the library's symbols stay
    # inside it. No debugging information: a wheel is for running.
    extra_compile_args=["-std=c++20", "-O3", "-g0", "-fvisibility=hidden",
                        "-fvisibility-inlines-hidden"],
)

setup(
    version=header_version(),
    packages=["spectrum512"],
    package_data={"spectrum512": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext_in_parallel, "sdist": sdist_with_library},
)

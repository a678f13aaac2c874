#!/usr/bin/python3
"""The pictures in the real programs that show them to people.

    hosts.py HOST --build DIR --source DIR --spcconv PROGRAM
             --pixbuf-cache FILE --mime-data DIR [--preload RUNTIME]

HOST is one of:
  install    an install's files where gdk-pixbuf and Qt look, nothing written
             outside the prefix, and the README's user install, after which
             gdk-pixbuf and Qt read the pictures through the installed plug-ins
  names      the MIME types as File::MimeInfo, GIO and xdg-mime name them, and
             the image viewer that a double click opens, from an install
  pixbuf     Python's GdkPixbuf.Pixbuf.new_from_file and gdk-pixbuf-thumbnailer
  gnome      GNOME's thumbnail factory, with its bubblewrap sandbox and the
             program under /usr/local
  mate       MATE's thumbnail factory
  tumbler-entry   XFCE's thumbnail service, asked over D-Bus as Thunar asks
             it, through the thumbnailer entry
  tumbler-loader  the same through its gdk-pixbuf plug-in and the loader
  eog        eog under Xvfb, started as a double click starts it, with a
             screenshot searched for the picture
  kio        KDE's preview job (KIO::PreviewJob), as Dolphin runs it, through
             the Qt 5 plug-in, and Qt's QMimeDatabase, with real PKCS#7
             certificates named .spc beside the pictures

Each image or thumbnail is compared, pixel for pixel, with what the program
writes for the same picture (or with what the same host makes of the
program's PNG, where the host scales the image itself); a broken file must
give an error, not a crash. A host that is absent is skipped with the
reason (status 77). Every host runs with a home, caches and settings of the
test's own, and no user session or display of the machine's.
"""

import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
PICTURES = ["sunset.spc", "sunset.spu", "sunset-ste.spc"]
TYPES = {
    ".spc": "image/x-atari-spectrum512",
    ".spu": "image/x-atari-spectrum512-uncompressed",
}
# Thumbnails of the "normal" flavour fit 128 x 128.
THUMBNAIL_SIZE = 128
# Long enough for a loaded machine; every wait polls and ends early.
PATIENCE = 30.0


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def say(text):
    print(f"hosts: {text}", flush=True)


def need_program(path_or_name, package):
    found = shutil.which(path_or_name)
    if not found:
        raise Skip(f"{path_or_name} is absent (Debian's {package})")
    return found


def need_gi(namespace, version, package):
    """Asks a child Python, as the hosts' own processes are, so that a
    missing typelib skips instead of failing."""
    check = f"import gi; gi.require_version({namespace!r}, {version!r}); " \
            f"from gi.repository import {namespace}"
    run = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True)
    if run.returncode != 0:
        raise Skip(f"{namespace} {version} for Python is absent (Debian's {package})")


def mime_type_of(path):
    return TYPES[os.path.splitext(path)[1].lower()]


def uri_of(path):
    from urllib.parse import quote
    return "file://" + quote(os.path.abspath(path))


class Rgb:
    """An image as 8-bit RGB rows, decoded by gdk-pixbuf's own PNG loader."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    @staticmethod
    def from_png(data):
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        loader = GdkPixbuf.PixbufLoader.new_with_type("png")
        loader.write(data)
        loader.close()
        return Rgb.from_pixbuf(loader.get_pixbuf())

    @staticmethod
    def from_file(path):
        with open(path, "rb") as file:
            return Rgb.from_png(file.read())

    @staticmethod
    def from_pixbuf(pixbuf):
        width, height = pixbuf.get_width(), pixbuf.get_height()
        channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
        pixels = pixbuf.get_pixels()
        rows = []
        for y in range(height):
            row = pixels[y * stride:y * stride + width * channels]
            if channels == 4:
                if any(alpha != 255 for alpha in row[3::4]):
                    raise Failure("an image with transparent pixels")
                row = bytes(b for i, b in enumerate(row) if i % 4 != 3)
            rows.append(bytes(row))
        return Rgb(width, height, rows)

    def difference(self, other):
        """None when equal, else where the first difference is."""
        if (self.width, self.height) != (other.width, other.height):
            return f"{self.width}x{self.height}, not {other.width}x{other.height}"
        for y, (mine, theirs) in enumerate(zip(self.rows, other.rows)):
            if mine != theirs:
                x = next(i for i in range(len(mine)) if mine[i] != theirs[i]) // 3
                return f"pixel ({x}, {y})"
        return None

    def find_in(self, screen):
        """Where this image appears whole in `screen`, or None."""
        probe = self.height // 2
        needle = self.rows[probe]
        for y in range(probe, screen.height - (self.height - probe) + 1):
            start = 0
            while True:
                at = screen.rows[y].find(needle, start)
                if at < 0:
                    break
                start = at + 1
                if at % 3:
                    continue
                x, top = at // 3, y - probe
                if all(screen.rows[top + r][at:at + len(self.rows[r])] == self.rows[r]
                       for r in range(self.height)):
                    return x, top
        return None


class Run:
    """One host test: its scratch folder, the build's paths and the program."""

    def __init__(self, options):
        self.options = options
        self.scratch = tempfile.mkdtemp(prefix="spcconv-hosts-")
        self.home = self.path("home")
        for sub in ("home/.local/share", "home/.config", "home/.cache", "pictures"):
            os.makedirs(self.path(sub), exist_ok=True)
        self.pictures = {}
        for name in PICTURES:
            target = self.path("pictures", name)
            shutil.copyfile(os.path.join(options.source, "examples", name), target)
            self.pictures[name] = target
        # A file that no program reads as a picture, named as one.
        self.broken = self.path("pictures", "broken.spu")
        with open(self.broken, "wb") as file:
            file.write(b"\0" * 51103)

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def program(self, *args):
        run = subprocess.run([self.options.spcconv, *args], capture_output=True)
        if run.returncode != 0:
            raise Failure(f"spcconv {' '.join(args)} failed: {run.stderr.decode()}")
        return run.stdout

    def program_image(self, picture, size=None):
        args = ["--png"] + (["--size", str(size)] if size else []) + ["--", picture]
        return Rgb.from_png(self.program(*args))

    def program_png_file(self, picture):
        """The program's PNG of a picture, as a file of its own."""
        target = self.path("pictures", os.path.basename(picture) + ".png")
        with open(target, "wb") as file:
            file.write(self.program("--png", "--", picture))
        return target

    def install(self, prefix):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        run = subprocess.run(["cmake", "--install", self.options.build, "--prefix", prefix],
                             capture_output=True, text=True, env=env)
        if run.returncode != 0:
            raise Failure(f"cmake --install failed: {run.stdout}{run.stderr}")

    def env(self, data_dirs, path=("/usr/bin", "/bin"), loader=True, **extra):
        """A host's environment: the test's home, no user session, the
        given data folders first, and the build's gdk-pixbuf loader."""
        env = {
            "HOME": self.home,
            "PATH": ":".join(path),
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": self.path("home/.local/share"),
            "XDG_CONFIG_HOME": self.path("home/.config"),
            "XDG_CACHE_HOME": self.path("home/.cache"),
            "XDG_RUNTIME_DIR": self.scratch,
            "XDG_DATA_DIRS": ":".join(list(data_dirs) + ["/usr/share"]),
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "TMPDIR": self.scratch,
        }
        if loader:
            env["GDK_PIXBUF_MODULE_FILE"] = self.options.pixbuf_cache
            if self.options.preload:
                # A sanitized loader in a program that is not: the runtime
                # goes first; the hosts' own leaks are not ours to report.
                env["LD_PRELOAD"] = self.options.preload
                env["ASAN_OPTIONS"] = "detect_leaks=0"
        env.update(extra)
        return env

    def child(self, name, args, env, wrapper=(), timeout=PATIENCE * 3):
        """Runs this script's `name` part in a process group of its own with
        the host's environment, and returns what it printed last, as JSON.
        What the host started and left running (a viewer, a bus) goes with
        the group."""
        command = [*wrapper, sys.executable, os.path.abspath(__file__), "child-" + name, *args]
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{name} did not finish within {timeout} s")
        finally:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            process.wait()
        if process.returncode < 0:
            raise Failure(f"{name} crashed with signal {-process.returncode}: {err}")
        if process.returncode != 0:
            raise Failure(f"{name} failed ({process.returncode}): {out}{err}")
        lines = out.strip().splitlines()
        if not lines:
            raise Failure(f"{name} printed nothing: {err}")
        return json.loads(lines[-1])


def expect_equal(what, got, want):
    difference = got.difference(want)
    if difference:
        raise Failure(f"{what} differs from the program's at {difference}")


def certificates(run):
    """Real PKCS#7 certificate bundles named as compressed pictures, as
    openssl writes them: DER (definite lengths, "30 82"), BER (a signed
    message streamed with open lengths, "30 80") and PEM; each must stay a
    certificate wherever a file's content is read."""
    openssl = need_program("openssl", "openssl")
    folder = run.path("certificates")
    os.makedirs(folder, exist_ok=True)
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    message = os.path.join(folder, "message.txt")
    with open(message, "w") as file:
        file.write("not a picture\n")
    made = {name: run.path("pictures", name) for name in ("der.spc", "ber.spc", "pem.spc")}
    for command in (
            ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", "/CN=spcconv test"],
            ["crl2pkcs7", "-nocrl", "-certfile", cert, "-outform", "DER", "-out", made["der.spc"]],
            ["crl2pkcs7", "-nocrl", "-certfile", cert, "-out", made["pem.spc"]],
            ["cms", "-sign", "-in", message, "-signer", cert, "-inkey", key, "-outform", "DER",
             "-stream", "-nodetach", "-out", made["ber.spc"]]):
        done = subprocess.run([openssl, *command], capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"openssl {command[0]} failed: {done.stderr}")
    starts = {name: open(path, "rb").read(2) for name, path in made.items()}
    if starts != {"der.spc": b"\x30\x82", "ber.spc": b"\x30\x80", "pem.spc": b"--"}:
        raise Failure(f"openssl's certificates start otherwise than expected: {starts}")
    return made


# --- names: MIME types and the default application, from an install.

def host_names(run):
    mimetype = need_program("mimetype", "libfile-mimeinfo-perl")
    xdg_mime = need_program("xdg-mime", "xdg-utils")
    gio = need_program("gio", "libglib2.0-bin")
    need_program("update-mime-database", "shared-mime-info")
    need_program("update-desktop-database", "desktop-file-utils")
    validate = need_program("desktop-file-validate", "desktop-file-utils")
    if not shutil.which("eog"):
        raise Skip("eog is absent (Debian's eog): no image viewer for a double click")
    prefix = run.path("prefix")
    run.install(prefix)
    share = os.path.join(prefix, "share")
    env = run.env([share], loader=False)

    # One set of MIME types everywhere: the MIME package's pictures, the
    # thumbnailer entry's and every viewer entry's. The package also gives
    # the certificate type, which it does not own, its content's signature.
    with open(os.path.join(share, "mime/packages/spcconv.xml")) as file:
        all_declared = re.findall(r'<mime-type type="([^"]+)"', file.read())
    declared = sorted(name for name in all_declared if name.startswith("image/"))
    if declared != sorted(TYPES.values()) or sorted(all_declared) != sorted(
            declared + ["application/x-pkcs7-certificates"]):
        raise Failure(f"the MIME package declares {all_declared}")
    entries = sorted(name for name in os.listdir(os.path.join(share, "applications"))
                     if name.endswith(".desktop"))
    for entry in [os.path.join(share, "thumbnailers/spcconv.thumbnailer")] + [
            os.path.join(share, "applications", name) for name in entries]:
        with open(entry) as file:
            named = [line.strip().split("=", 1)[1] for line in file
                     if line.startswith("MimeType=")]
        if len(named) != 1 or sorted(filter(None, named[0].split(";"))) != declared:
            raise Failure(f"{os.path.basename(entry)} names the types {named}")
    if "spcconv-open-with-eog.desktop" not in entries:
        raise Failure(f"no entry for eog among {entries}")
    for entry in entries:
        checked = subprocess.run([validate, os.path.join(share, "applications", entry)],
                                 capture_output=True, text=True)
        if checked.returncode != 0 or checked.stdout.strip():
            raise Failure(f"desktop-file-validate: {entry}: {checked.stdout}{checked.stderr}")

    # A certificate bundle in DER, named as a picture (see desktop_check.sh).
    bundle = run.path("pictures", "bundle.spc")
    with open(bundle, "wb") as file:
        # SEQUENCE, the signedData OID 1.2.840.113549.1.7.2, then a
        # SignedData of no certificates.
        file.write(bytes.fromhex("3023 0609 2a864886f70d010702 a016 3014 020101 3100"
                                 "300b 0609 2a864886f70d010701 3100"))
    no_suffix = run.path("pictures", "sunset")
    shutil.copyfile(run.pictures["sunset.spc"], no_suffix)

    def output(*command):
        done = subprocess.run(command, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {done.stderr}")
        return done.stdout.strip()

    cases = [
        (run.pictures["sunset.spc"], "image/x-atari-spectrum512"),
        (run.pictures["sunset-ste.spc"], "image/x-atari-spectrum512"),
        (no_suffix, "image/x-atari-spectrum512"),
        (run.pictures["sunset.spu"], "image/x-atari-spectrum512-uncompressed"),
        (bundle, "application/x-pkcs7-certificates"),
    ] + [(path, "application/x-pkcs7-certificates") for path in certificates(run).values()]
    for path, want in cases:
        name = os.path.basename(path)
        said = output(mimetype, "--brief", path)
        if said != want:
            raise Failure(f"mimetype calls {name} {said}, not {want}")
        said = output(xdg_mime, "query", "filetype", path)
        if said != want:
            raise Failure(f"xdg-mime query filetype calls {name} {said}, not {want}")
        said = output(gio, "info", "-a", "standard::content-type", path)
        if f"standard::content-type: {want}" not in said:
            raise Failure(f"gio calls {name} {said!r}, not {want}")
    say("mimetype, xdg-mime and gio name both forms; a certificate named .spc, in DER, BER or "
        "PEM, stays one")

    for want_type in TYPES.values():
        said = output(gio, "mime", want_type)
        if f"Default application for “{want_type}”: spcconv-open-with-eog.desktop" not in said:
            raise Failure(f"gio mime {want_type} says {said!r}")
        for desktop in ("", "GNOME", "XFCE"):
            env["XDG_CURRENT_DESKTOP"] = desktop
            said = output(xdg_mime, "query", "default", want_type)
            if said != "spcconv-open-with-eog.desktop":
                raise Failure(f"xdg-mime query default {want_type} under '{desktop}' says "
                              f"{said!r}")
        env.pop("XDG_CURRENT_DESKTOP")
    say("gio mime and xdg-mime give eog as the pictures' default application")


# --- install: where an install puts the plug-ins, and the README's recipe.

def readme_user_install(source):
    """The README's lines for a user install, between its markers."""
    with open(os.path.join(source, "README.md")) as file:
        text = file.read()
    start = text.index("<!-- user-install:")
    end = text.index("<!-- end of user-install -->")
    block = text[start:end]
    return block[block.index("```sh\n") + 6:block.rindex("```")]


def fingerprint(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def host_install(run):
    need_program("pkg-config", "pkg-config")
    need_program("update-mime-database", "shared-mime-info")
    def pixbuf_variable(name, prefix=None):
        define = [f"--define-variable=prefix={prefix}"] if prefix else []
        return subprocess.run(["pkg-config", *define, f"--variable={name}", "gdk-pixbuf-2.0"],
                              capture_output=True, text=True, check=True).stdout.strip()
    system_cache = pixbuf_variable("gdk_pixbuf_cache_file")
    before = fingerprint(system_cache)

    # The README's lines, run as a user would in a clone with a build.
    clone = run.path("clone")
    os.makedirs(clone)
    os.symlink(os.path.abspath(run.options.build), os.path.join(clone, "build"))
    env = dict(os.environ, HOME=run.home)
    env.pop("DESTDIR", None)
    if run.options.preload:
        # gdk-pixbuf-query-loaders loads the sanitized loader to list it.
        env.update(LD_PRELOAD=run.options.preload, ASAN_OPTIONS="detect_leaks=0")
    done = subprocess.run(["sh", "-e", "-c", readme_user_install(run.options.source)], cwd=clone,
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"the README's user install failed: {done.stdout}{done.stderr}")
    if fingerprint(system_cache) != before:
        raise Failure(f"a user install changed the system's loader cache {system_cache}")

    prefix = os.path.join(run.home, ".local")
    modules = pixbuf_variable("gdk_pixbuf_moduledir", prefix)
    libdir = pixbuf_variable("libdir", prefix)
    expected = [os.path.join(modules, "libpixbufloader-spectrum512.so"),
                os.path.join(prefix, "share/mime/mime.cache"),
                os.path.join(prefix, "share/applications/mimeinfo.cache"),
                os.path.join(prefix, "share/applications/spcconv-open-with-eog.desktop")]
    expected += [os.path.join(libdir, f"qt{reader.split('qt')[-1][0]}/plugins/imageformats",
                              "libqspectrum512.so") for reader in run.options.qt_reader]
    for path in expected:
        if not os.path.isfile(path):
            raise Failure(f"nothing installed at {path}")

    settings = {}
    with open(os.path.join(run.home, ".config/environment.d/spcconv.conf")) as file:
        for line in file:
            key, _, value = line.strip().partition("=")
            settings[key] = value
    # The installed loader, found through the user's cache as the session
    # finds it, beside the system's loaders.
    env = run.env([], loader=False, GDK_PIXBUF_MODULE_FILE=settings["GDK_PIXBUF_MODULE_FILE"],
                  XDG_DATA_HOME=os.path.join(prefix, "share"))
    if run.options.preload:
        env.update(LD_PRELOAD=run.options.preload, ASAN_OPTIONS="detect_leaks=0")
    read = run.child("pixbuf", [run.scratch] + list(run.pictures.values()), env)
    for name, path in run.pictures.items():
        if read[path] != "read":
            raise Failure(f"after the user install, gdk-pixbuf cannot read {name}: {read[path]}")
        expect_equal(f"the installed loader's image of {name}",
                     Rgb.from_file(path + ".read.png"), run.program_image(path))
    formats = run.child("formats", [], env)
    if "spectrum512" not in formats or "bmp" not in formats:
        raise Failure(f"the user's loader cache lacks the system's loaders or ours: {formats}")
    say(f"the README's user install puts the loader where gdk-pixbuf looks under ~/.local, "
        f"leaves {system_cache} alone, and its cache reads the pictures and the system's formats")

    # The session's QT_PLUGIN_PATH names Qt 5's folder alone: a folder of
    # the other Qt's plug-ins on it makes every program warn about each.
    # A Qt 6 program is given its own folder, as the README says.
    qt5_plugins = os.path.join(libdir, "qt5/plugins")
    if settings.get("QT_PLUGIN_PATH") != qt5_plugins:
        raise Failure(f"the README's session sets QT_PLUGIN_PATH={settings.get('QT_PLUGIN_PATH')}, "
                      f"not Qt 5's folder {qt5_plugins} alone")
    for reader in run.options.qt_reader:
        major = os.path.basename(reader).split("qt")[-1][0]
        env = run.env([], loader=False, QT_PLUGIN_PATH=os.path.join(libdir, f"qt{major}/plugins"),
                      QT_QPA_PLATFORM="offscreen")
        if run.options.preload:
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        done = subprocess.run([reader, run.options.spcconv,
                               os.path.join(run.options.source, "examples")],
                              env=env, capture_output=True, text=True, timeout=PATIENCE * 3)
        if done.returncode != 0:
            raise Failure(f"{os.path.basename(reader)} with the installed plug-in: "
                          f"{done.stdout}{done.stderr}")
        if "incompatible Qt library" in done.stderr:
            raise Failure(f"{os.path.basename(reader)} warns: {done.stderr}")
        say(f"{os.path.basename(reader)} reads the pictures through the plug-in the README's "
            f"user install put under ~/.local")


def child_formats():
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    print(json.dumps([format.get_name() for format in GdkPixbuf.Pixbuf.get_formats()]))


# --- pixbuf: Python's GdkPixbuf and gdk-pixbuf-thumbnailer.

def host_pixbuf(run):
    need_gi("GdkPixbuf", "2.0", "gir1.2-gdkpixbuf-2.0")
    thumbnailer = need_program("gdk-pixbuf-thumbnailer", "libgdk-pixbuf2.0-bin")
    env = run.env([run.options.mime_data])
    paths = list(run.pictures.values()) + [run.broken]
    read = run.child("pixbuf", [run.scratch] + paths, env)
    for name, path in run.pictures.items():
        if read[path] != "read":
            raise Failure(f"new_from_file of {name}: {read[path]}")
        expect_equal(f"new_from_file of {name}", Rgb.from_file(path + ".read.png"),
                     run.program_image(path))
    if read[run.broken] == "read":
        raise Failure("new_from_file reads a file that is no picture")
    say(f"new_from_file reads {', '.join(run.pictures)} as the program does, "
        f"and refuses a broken file: {read[run.broken]}")

    # gdk-pixbuf scales the image itself: the thumbnail must be what it
    # makes of the program's PNG.
    for name, path in run.pictures.items():
        png = run.program_png_file(path)
        thumbnails = []
        for source in (path, png):
            target = source + f".{THUMBNAIL_SIZE}.png"
            done = subprocess.run([thumbnailer, "-s", str(THUMBNAIL_SIZE), source, target],
                                  env=env, capture_output=True, text=True, timeout=PATIENCE)
            if done.returncode != 0:
                raise Failure(f"gdk-pixbuf-thumbnailer {source} failed: {done.stderr}")
            thumbnails.append(Rgb.from_file(target))
        if (thumbnails[0].width, thumbnails[0].height) != (128, 80):
            raise Failure(f"gdk-pixbuf-thumbnailer made {name} "
                          f"{thumbnails[0].width}x{thumbnails[0].height}")
        expect_equal(f"gdk-pixbuf-thumbnailer's thumbnail of {name}", *thumbnails)
    done = subprocess.run([thumbnailer, "-s", "128", run.broken, run.broken + ".png"], env=env,
                          capture_output=True, text=True, timeout=PATIENCE)
    if done.returncode <= 0:
        raise Failure(f"gdk-pixbuf-thumbnailer on a broken file: status {done.returncode}")
    say("gdk-pixbuf-thumbnailer thumbnails them as it does the program's PNG")


def child_pixbuf(scratch, *paths):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
    said = {}
    for path in paths:
        try:
            pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
            pixbuf.savev(path + ".read.png", "png", [], [])
            said[path] = "read"
        except GLib.Error as error:
            said[path] = error.message
    print(json.dumps(said))


# --- The thumbnail factories of GNOME and MATE.

def factory_thumbnails(run, name, env, wrapper=(), pictures=None):
    pictures = pictures or list(run.pictures.values()) + [run.broken]
    return run.child(name, [run.scratch] + pictures, env, wrapper=wrapper)


def check_factory(run, host, made):
    for name, path in run.pictures.items():
        result = made[path]
        if result["error"]:
            raise Failure(f"{host} made no thumbnail of {name}: {result['error']}")
        expect_equal(f"{host}'s thumbnail of {name}", Rgb.from_file(result["thumbnail"]),
                     run.program_image(path, THUMBNAIL_SIZE))
    if not made[run.broken]["error"]:
        raise Failure(f"{host} made a thumbnail of a broken file")
    times = ", ".join(f"{made[p]['seconds'] * 1000:.0f} ms" for p in run.pictures.values())
    say(f"{host} thumbnails {', '.join(run.pictures)} as the program does ({times}); "
        f"a broken file gives: {made[run.broken]['error']}")


def host_gnome(run):
    need_gi("GnomeDesktop", "3.0", "gir1.2-gnomedesktop-3.0")
    bwrap = need_program("bwrap", "bubblewrap")
    prefix = run.path("prefix")
    run.install(prefix)
    # The program where an install under /usr/local puts it, which GNOME's
    # sandbox sees: /usr/local of a mount namespace of the test's own.
    usr_local = [bwrap, "--dev-bind", "/", "/", "--tmpfs", "/usr/local",
                 "--ro-bind", os.path.join(prefix, "bin"), "/usr/local/bin",
                 "--ro-bind", os.path.join(prefix, "share"), "/usr/local/share"]
    probe = subprocess.run(usr_local + ["/usr/local/bin/spcconv", "--version"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        raise Skip(f"no mount namespace for a /usr/local of the test's own: {probe.stderr}")
    env = run.env(["/usr/local/share"], path=("/usr/local/bin", "/usr/bin", "/bin"),
                  loader=False, ASAN_OPTIONS="detect_leaks=0")
    check_factory(run, "GNOME's thumbnail factory",
                  factory_thumbnails(run, "gnome", env, wrapper=usr_local))

    # The same program under the prefix alone, as a user install leaves it:
    # the sandbox does not see it, as the README says.
    env = run.env([os.path.join(prefix, "share")],
                  path=(os.path.join(prefix, "bin"), "/usr/bin", "/bin"), loader=False)
    made = factory_thumbnails(run, "gnome", env, pictures=[run.pictures["sunset.spc"]])
    if not made[run.pictures["sunset.spc"]]["error"]:
        raise Failure("GNOME's factory ran a program outside /usr: is its sandbox off?")
    say("with the program outside /usr, GNOME's sandboxed factory finds none, as the README says")


def child_gnome(scratch, *paths):
    import gi
    gi.require_version("GnomeDesktop", "3.0")
    from gi.repository import GnomeDesktop
    factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
    child_factory(factory, lambda uri, mime: factory.generate_thumbnail(uri, mime, None), paths)


def host_mate(run):
    need_gi("MateDesktop", "2.0", "gir1.2-matedesktop-2.0")
    if not os.path.exists("/usr/share/glib-2.0/schemas/org.mate.thumbnailers.gschema.xml"):
        raise Skip("MATE's settings schemas are absent (Debian's mate-desktop-common)")
    prefix = run.path("prefix")
    run.install(prefix)
    env = run.env([os.path.join(prefix, "share")],
                  path=(os.path.join(prefix, "bin"), "/usr/bin", "/bin"), loader=False,
                  ASAN_OPTIONS="detect_leaks=0")
    check_factory(run, "MATE's thumbnail factory", factory_thumbnails(run, "mate", env))


def child_mate(scratch, *paths):
    import gi
    gi.require_version("MateDesktop", "2.0")
    from gi.repository import MateDesktop
    factory = MateDesktop.DesktopThumbnailFactory.new(MateDesktop.DesktopThumbnailSize.NORMAL)
    child_factory(factory, factory.generate_thumbnail, paths)


def child_factory(factory, generate, paths):
    from gi.repository import GLib
    made = {}
    for path in paths:
        uri, mime = uri_of(path), mime_type_of(path)
        result = {"error": None, "thumbnail": None, "seconds": 0}
        started = time.monotonic()
        try:
            if not factory.can_thumbnail(uri, mime, 0):
                raise RuntimeError(f"cannot thumbnail {mime}")
            pixbuf = generate(uri, mime)
            if pixbuf is None:
                raise RuntimeError("no thumbnail")
            result["seconds"] = time.monotonic() - started
            result["thumbnail"] = path + ".thumbnail.png"
            pixbuf.savev(result["thumbnail"], "png", [], [])
        except (GLib.Error, RuntimeError) as error:
            result["error"] = getattr(error, "message", None) or str(error)
        made[path] = result
    print(json.dumps(made))


# --- tumbler, XFCE's thumbnail service.

TUMBLER_NAME = "org.freedesktop.thumbnails.Thumbnailer1"
TUMBLER_PATH = "/org/freedesktop/thumbnails/Thumbnailer1"


def find_tumblerd():
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib",
                   "/usr/libexec"):
        candidate = os.path.join(folder, "tumbler-1", "tumblerd")
        if os.access(candidate, os.X_OK):
            return candidate
    multiarch = subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True)
    candidate = f"/usr/lib/{multiarch.stdout.strip()}/tumbler-1/tumblerd"
    return candidate if os.access(candidate, os.X_OK) else None


def tumbler_setup(run):
    tumblerd = find_tumblerd()
    if not tumblerd:
        raise Skip("tumblerd is absent (Debian's tumbler)")
    session = need_program("dbus-run-session", "dbus-daemon")
    need_gi("GdkPixbuf", "2.0", "gir1.2-gdkpixbuf-2.0")
    return tumblerd, session


def tumbler_config(run, name, text):
    """A configuration folder whose tumbler.rc turns plug-ins on and off."""
    folder = run.path(name)
    os.makedirs(os.path.join(folder, "tumbler"))
    with open(os.path.join(folder, "tumbler", "tumbler.rc"), "w") as file:
        file.write(text)
    return folder


def host_tumbler_entry(run):
    """Through the thumbnailer entry: tumbler runs the program into a file
    it has made, and reads the thumbnail back through its descriptor. Its
    gdk-pixbuf plug-in, which it prefers, is turned off."""
    tumblerd, session = tumbler_setup(run)
    prefix = run.path("prefix")
    run.install(prefix)
    config = tumbler_config(run, "xdg", "[PixbufThumbnailer]\nDisabled=true\n")
    env = run.env([os.path.join(prefix, "share")],
                  path=(os.path.join(prefix, "bin"), "/usr/bin", "/bin"), loader=False,
                  XDG_CONFIG_DIRS=config, ASAN_OPTIONS="detect_leaks=0")
    made = run.child("tumbler", [tumblerd, run.scratch] + list(run.pictures.values()) +
                     [run.broken], env, wrapper=[session, "--"])
    check_tumbler(run, made, "the thumbnailer entry",
                  lambda path: run.program_image(path, THUMBNAIL_SIZE))


def host_tumbler_loader(run):
    """Through its gdk-pixbuf plug-in and the loader, with no thumbnailer
    entry: tumbler scales the image itself, so the thumbnail must be what it
    makes of the program's PNG."""
    tumblerd, session = tumbler_setup(run)
    pictures = list(run.pictures.values())
    pngs = [run.program_png_file(path) for path in pictures]
    config = tumbler_config(run, "xdg", "[DesktopThumbnailer]\nDisabled=true\n"
                            "[PixbufThumbnailer]\nDisabled=false\n")
    env = run.env([run.options.mime_data], XDG_CONFIG_DIRS=config)
    made = run.child("tumbler", [tumblerd, run.scratch] + pictures + pngs + [run.broken], env,
                     wrapper=[session, "--"])
    check_tumbler(run, made, "the gdk-pixbuf loader",
                  lambda path: Rgb.from_file(made[path + ".png"]["thumbnail"]))


def check_tumbler(run, made, route, expected):
    for name, path in run.pictures.items():
        result = made[path]
        if result["error"]:
            raise Failure(f"tumbler made no thumbnail of {name} through {route}: "
                          f"{result['error']}")
        expect_equal(f"tumbler's thumbnail of {name} through {route}",
                     Rgb.from_file(result["thumbnail"]), expected(path))
    if not made[run.broken]["error"]:
        raise Failure(f"tumbler made a thumbnail of a broken file through {route}")
    say(f"tumbler thumbnails {', '.join(run.pictures)} through {route} as the program does "
        f"({made['seconds'] * 1000:.0f} ms for all); a broken file gives: "
        f"{made[run.broken]['error']}")


def child_tumbler(tumblerd, scratch, *paths):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    service = subprocess.Popen([tumblerd], stdout=subprocess.DEVNULL, stderr=sys.stderr)
    try:
        deadline = time.monotonic() + PATIENCE
        while True:
            owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner",
                                  GLib.Variant("(s)", (TUMBLER_NAME,)), None, 0, -1, None)
            if owned.unpack()[0]:
                break
            if service.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("tumblerd did not take its name on the bus")
            time.sleep(0.02)

        loop = GLib.MainLoop()
        errors, ready, finished = {}, set(), []

        def on_signal(connection, sender, path, interface, name, parameters):
            values = parameters.unpack()
            if name == "Ready":
                ready.update(values[1])
            elif name == "Error":
                for uri in values[1]:
                    errors[uri] = values[3]
            elif name == "Finished":
                finished.append(values[0])
                loop.quit()

        bus.signal_subscribe(None, TUMBLER_NAME, None, TUMBLER_PATH, None, 0, on_signal)
        uris = [uri_of(path) for path in paths]
        mime_types = [Gio.File.new_for_path(path).query_info(
            "standard::content-type", 0, None).get_content_type() for path in paths]
        started = time.monotonic()
        # As Thunar asks: the files, their types, the "normal" flavour and
        # the default scheduler.
        handle = bus.call_sync(TUMBLER_NAME, TUMBLER_PATH, TUMBLER_NAME, "Queue",
                               GLib.Variant("(asasssu)", (uris, mime_types, "normal",
                                                          "default", 0)),
                               None, 0, -1, None).unpack()[0]
        GLib.timeout_add(int(PATIENCE * 1000), loop.quit)
        while handle not in finished and time.monotonic() - started < PATIENCE:
            loop.run()
        seconds = time.monotonic() - started
        if handle not in finished:
            raise RuntimeError("tumbler never finished")
        cache = os.path.join(os.environ["XDG_CACHE_HOME"], "thumbnails", "normal")
        made = {"seconds": seconds}
        for path, uri in zip(paths, uris):
            thumbnail = os.path.join(cache, hashlib.md5(uri.encode()).hexdigest() + ".png")
            result = {"error": None, "thumbnail": thumbnail}
            if uri in errors:
                result["error"] = errors[uri]
            elif uri not in ready or not os.path.exists(thumbnail):
                result["error"] = "neither ready nor failed"
            made[path] = result
        print(json.dumps(made))
    finally:
        service.terminate()
        service.wait(PATIENCE)


# --- eog, opened by a double click, under Xvfb.

def host_eog(run):
    need_program("eog", "eog")
    xvfb = need_program("Xvfb", "xvfb")
    session = need_program("dbus-run-session", "dbus-daemon")
    need_program("gio", "libglib2.0-bin")
    need_gi("Gdk", "3.0", "gir1.2-gtk-3.0")
    if run.options.preload:
        raise Skip("a sanitized loader needs the sanitizers' runtime preloaded, and eog does "
                   "not start with it; the other builds run eog")
    prefix = run.path("prefix")
    run.install(prefix)
    read, write = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=[write],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    os.close(write)
    try:
        with os.fdopen(read) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            raise Failure("Xvfb gave no display")
        # A broken file: eog's error bar has the only red on the screen.
        env = run.env([os.path.join(prefix, "share")], path=("/usr/bin", "/bin"),
                      DISPLAY=":" + number)
        shown = run.child("eog-broken", [run.broken, run.broken + ".screen.png"], env,
                          wrapper=[session, "--"])
        if shown["ended"] is not None:
            raise Failure(f"eog ended with status {shown['ended']} on a broken file")
        if not shown["seconds"]:
            raise Failure(f"eog showed no error for a broken file ({run.broken}.screen.png)")
        say(f"eog says it cannot load a broken file, and keeps running, after "
            f"{shown['seconds']:.1f} s")
        for name in ("sunset.spc", "sunset.spu"):
            picture = run.pictures[name]
            env = run.env([os.path.join(prefix, "share")],
                          path=(os.path.join(prefix, "bin"), "/usr/bin", "/bin"),
                          DISPLAY=":" + number)
            shot = picture + ".screen.png"
            found = run.child("eog", [run.options.spcconv, picture, shot], env,
                              wrapper=[session, "--"])
            want = run.program_image(picture)
            if not found["seconds"]:
                raise Failure(f"eog never showed {name} (last screen: {shot})")
            at = want.find_in(Rgb.from_file(shot))
            if not at:
                raise Failure(f"the screen does not show {name} as the program does ({shot})")
            say(f"a double click on {name} opens eog, which shows it as the program does, at "
                f"{at} on the screen, after {found['seconds']:.1f} s")
    finally:
        server.terminate()
        server.wait(PATIENCE)


def wait_for_empty_screen(screen, width, height):
    """Until the windows of an earlier part are gone: Xvfb's bare screen is
    black, and what is then shown is this part's own."""
    from gi.repository import Gdk
    started = time.monotonic()
    while time.monotonic() - started < PATIENCE:
        pixbuf = Gdk.pixbuf_get_from_window(screen, 0, 0, width, height)
        if pixbuf is not None and not any(any(row) for row in Rgb.from_pixbuf(pixbuf).rows):
            return
        time.sleep(0.05)
    raise RuntimeError("the screen never became empty")


def child_eog(program, picture, shot):
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    screen = Gdk.get_default_root_window()
    width, height = screen.get_width(), screen.get_height()
    # The picture's middle row, as the program renders it, is looked for on
    # the screen; the test then checks a match whole.
    want = Rgb.from_png(subprocess.run([program, "--png", "--", picture],
                                       capture_output=True).stdout)
    probe = want.rows[want.height // 2]
    wait_for_empty_screen(screen, width, height)
    started = time.monotonic()
    # As a file manager opens a file: with its type's default application.
    opener = subprocess.Popen(["gio", "open", picture])
    seconds = 0
    pixbuf = None
    while time.monotonic() - started < PATIENCE:
        time.sleep(0.1)
        pixbuf = Gdk.pixbuf_get_from_window(screen, 0, 0, width, height) or pixbuf
        if pixbuf is not None and any(probe in row for row in Rgb.from_pixbuf(pixbuf).rows):
            seconds = time.monotonic() - started
            break
    if pixbuf is not None:
        pixbuf.savev(shot, "png", [], [])
    opener.wait(PATIENCE)
    print(json.dumps({"seconds": seconds}))


def child_eog_broken(picture, shot):
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    screen = Gdk.get_default_root_window()
    width, height = screen.get_width(), screen.get_height()
    wait_for_empty_screen(screen, width, height)
    started = time.monotonic()
    viewer = subprocess.Popen(["eog", picture])
    seconds, pixbuf = 0, None

    def red(row):
        return any(row[i] >= 160 and row[i + 1] <= 80 and row[i + 2] <= 80
                   for i in range(0, len(row), 3))

    # Until eog shows that it could not load the file: its error bar's icon
    # is the only red on its dark window.
    while time.monotonic() - started < PATIENCE and viewer.poll() is None:
        time.sleep(0.1)
        pixbuf = Gdk.pixbuf_get_from_window(screen, 0, 0, width, height) or pixbuf
        if pixbuf is not None and any(red(row) for row in Rgb.from_pixbuf(pixbuf).rows):
            seconds = time.monotonic() - started
            break
    ended = viewer.poll()
    if pixbuf is not None:
        pixbuf.savev(shot, "png", [], [])
    viewer.terminate()
    viewer.wait(PATIENCE)
    print(json.dumps({"seconds": seconds, "ended": ended}))


# --- kio: KDE's preview job and Qt's MIME types.

def host_kio(run):
    program = run.options.kio_preview
    if not program:
        raise Skip("the KIO preview program was not built (libkf5kio-dev is absent)")
    if not glob.glob("/usr/lib/*/qt5/plugins/kf5/thumbcreator/imagethumbnail.so"):
        raise Skip("KDE's image thumbnailer is absent (kio-extras)")
    files = dict(run.pictures)
    files.update(certificates(run))
    env = run.env([run.options.mime_data], loader=False, QT_QPA_PLATFORM="offscreen",
                  QT_PLUGIN_PATH=os.path.join(run.options.build, "plugins/qt/qt5/plugins"),
                  # Workers started by the job itself, with this environment,
                  # not by a session's launcher.
                  KDE_FORK_SLAVES="1")
    if run.options.preload:
        # The thumbnail workers are KDE's programs, which load the
        # sanitized plug-in: the runtime goes first.
        env.update(LD_PRELOAD=run.options.preload, ASAN_OPTIONS="detect_leaks=0")
    done = subprocess.run([program, *files.values()], env=env, capture_output=True, text=True,
                          timeout=PATIENCE * 3)
    if done.returncode != 0:
        raise Failure(f"kio_preview_test failed: {done.stdout}{done.stderr}")
    said = {}
    for line in done.stdout.splitlines():
        name, database, item, preview = line.split("\t")
        said[name] = (database, item, preview)
    for name in files:
        if name not in said:
            raise Failure(f"the preview job said nothing of {name}: {done.stdout}{done.stderr}")
        database, item, preview = said[name]
        want = (TYPES[os.path.splitext(name)[1]] if name in run.pictures
                else "application/x-pkcs7-certificates")
        if database != want or item != want:
            raise Failure(f"{name}: QMimeDatabase calls it {database} and KIO's item {item}, "
                          f"not {want}")
        if want.startswith("image/"):
            if preview != "preview 128x80":
                raise Failure(f"KIO's preview job gives {name} {preview}, not a 128x80 preview")
        elif preview != "none":
            raise Failure(f"KIO's preview job gives the certificate {name} {preview}")
    say("KIO's preview job, as Dolphin runs it, previews both forms through the Qt 5 plug-in; "
        "QMimeDatabase and KIO keep certificates named .spc (DER, BER, PEM) certificates")


HOSTS = {
    "install": host_install, "names": host_names, "pixbuf": host_pixbuf, "gnome": host_gnome,
    "mate": host_mate, "tumbler-entry": host_tumbler_entry,
    "tumbler-loader": host_tumbler_loader, "eog": host_eog, "kio": host_kio,
}
CHILDREN = {
    "child-formats": child_formats, "child-pixbuf": child_pixbuf, "child-gnome": child_gnome,
    "child-mate": child_mate, "child-tumbler": child_tumbler, "child-eog": child_eog,
    "child-eog-broken": child_eog_broken,
}


def main():
    if len(sys.argv) > 1 and sys.argv[1] in CHILDREN:
        CHILDREN[sys.argv[1]](*sys.argv[2:])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("host", choices=sorted(HOSTS))
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--spcconv", required=True)
    parser.add_argument("--pixbuf-cache", required=True)
    parser.add_argument("--mime-data", required=True)
    parser.add_argument("--preload", default="")
    parser.add_argument("--qt-reader", action="append", default=[],
                        help="a Qt reader test program, for the install")
    parser.add_argument("--kio-preview", default="",
                        help="the KIO preview program (kio_preview_test), for kio")
    options = parser.parse_args()
    try:
        need_gi("GdkPixbuf", "2.0", "gir1.2-gdkpixbuf-2.0")
    except Skip as skip:
        print(f"hosts: {options.host}: skipped: {skip}")
        return SKIP
    run = Run(options)
    try:
        HOSTS[options.host](run)
    except Skip as skip:
        print(f"hosts: {options.host}: skipped: {skip}")
        return SKIP
    except Failure as failure:
        print(f"hosts: {options.host}: {failure}", file=sys.stderr)
        return 1
    finally:
        if os.environ.get("SPCCONV_KEEP_HOST_FILES"):
            say(f"kept {run.scratch}")
        else:
            run.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

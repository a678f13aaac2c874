"""Spectrum 512 pictures in Pillow: the image-file plug-in that
spectrum512.register_pillow() installs.

Two formats, as Pillow names formats: 'SPC', the compressed form, and 'SPU',
the uncompressed one. Both are told by content, as spcconv tells them: a file
that starts with "SP" is compressed; one of 51,104 bytes (51,200 with a file
transfer's padding) that does not is uncompressed. Since the uncompressed
form has no signature, both are registered after every plug-in Pillow ships,
so that a file that another format claims by its signature stays that
format's.

A picture is decoded, and rendered, when it is opened, so that a warning for
a picture cut short or damaged is in im.info['warning'] at once; load() then
hands the rendered rows to Pillow, which copies them into its own image.
"""

import os
import threading

from PIL import Image, ImageFile

from . import _spectrum512, encode

# "SP", two reserved bytes and bitmap_size: enough for the library to say how
# many bytes of a compressed picture decoding can read.
_HEADER_BYTES = 8
_UNCOMPRESSED_BYTES = 51104
_LONGEST_UNCOMPRESSED = 51200
_CHUNK = 65536

_MIME_COMPRESSED = "image/x-atari-spectrum512"
_MIME_UNCOMPRESSED = "image/x-atari-spectrum512-uncompressed"


# Each thread renders into rows it keeps, which Pillow then copies into its
# image: fresh memory for every picture costs more than the copy.
_kept = threading.local()


def _kept_rows():
    rows = getattr(_kept, "rows", None)
    if rows is None:
        rows = _kept.rows = _spectrum512._Rows()
    return rows


def _accept_compressed(prefix):
    return prefix[:2] == b"SP"


def _accept_uncompressed(prefix):
    # Without a signature the length decides, which _open checks.
    return prefix[:2] != b"SP"


def _read_up_to(fp, count):
    # In pieces: a damaged header can claim far more than the file holds,
    # and a read of that size would allocate all of it first.
    pieces = []
    while count > 0:
        piece = fp.read(min(count, _CHUNK))
        if not piece:
            break
        pieces.append(piece)
        count -= len(piece)
    return b"".join(pieces)


def _file_length(fp):
    """The file's length when it can seek, else None."""
    try:
        start = fp.tell()
        end = fp.seek(0, os.SEEK_END)
        fp.seek(start)
        return end - start
    except (AttributeError, OSError, ValueError):
        return None


class SpectrumImageFile(ImageFile.ImageFile):
    """A Spectrum 512 picture opened by Pillow: 320 x 200, mode 'RGB'.

    im.info['reading'] is the reading its colours were shown in ('st' or 'ste');
    im.info['warning'] is there for a picture cut short or damaged, with the
    warning spcconv gives, and the image is drawn as far as the data goes.
    """

    def _picture_bytes(self):
        raise NotImplementedError

    def _open(self):
        try:
            picture = _spectrum512._decode_unrendered(self._picture_bytes())
        except _spectrum512.Error as error:
            # Pillow's word for "not this format": the next plug-in is tried.
            raise SyntaxError(str(error)) from None
        self._spectrum512_picture = picture
        self._size = (picture.width, picture.height)
        # Pillow 10.1 made the mode a property over _mode.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "RGB"
        else:
            self.mode = "RGB"
        self.info["reading"] = picture.reading
        if picture.warning is not None:
            self.info["warning"] = picture.warning
        # The pixels come from the picture, not from tiles of the file.
        self.tile = []

    def load(self):
        picture = getattr(self, "_spectrum512_picture", None)
        if picture is not None:
            self._spectrum512_picture = None
            self.load_prepare()
            rows = _kept_rows()
            _spectrum512._render_into(picture, rows)
            self.frombytes(rows)
            self.readonly = 0
            # Every byte was read when it was opened; a file Pillow opened
            # is closed now, as after any load.
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None
        return super().load()


class SpcImageFile(SpectrumImageFile):
    """A compressed Spectrum 512 picture (.spc) opened by Pillow."""

    format = "SPC"
    format_description = "Spectrum 512 compressed picture"

    def _picture_bytes(self):
        start = self.fp.read(_HEADER_BYTES)
        readable = _spectrum512._identify_start(start)[1]
        return start + _read_up_to(self.fp, readable - len(start))


class SpuImageFile(SpectrumImageFile):
    """An uncompressed Spectrum 512 picture (.spu) opened by Pillow."""

    format = "SPU"
    format_description = "Spectrum 512 uncompressed picture"

    def _picture_bytes(self):
        length = _file_length(self.fp)
        if length is not None and not _UNCOMPRESSED_BYTES <= length <= _LONGEST_UNCOMPRESSED:
            raise SyntaxError("not a Spectrum picture")
        # One byte past the longest padding tells a longer file.
        return _read_up_to(self.fp, _LONGEST_UNCOMPRESSED + 1)


def _saver(form):
    def save(im, fp, filename):
        options = im.encoderinfo
        # By default in the colours it was opened in, so that a picture
        # opened and saved keeps every pixel.
        machine = options.get("machine", im.info.get("reading", "st"))
        fp.write(
            encode(
                im,
                form=form,
                machine=machine,
                dither=options.get("dither", "best"),
                fill=options.get("fill", False),
            )
        )

    return save


def register():
    """Registers both formats with Pillow, once."""
    if Image.OPEN.get("SPC", (None,))[0] is SpcImageFile:
        return
    # Every plug-in Pillow ships first, so that ours come last.
    Image.init()
    for image_file, accept, form, suffix, mime in (
        (SpcImageFile, _accept_compressed, "spc", ".spc", _MIME_COMPRESSED),
        (SpuImageFile, _accept_uncompressed, "spu", ".spu", _MIME_UNCOMPRESSED),
    ):
        Image.register_open(image_file.format, image_file, accept)
        Image.register_save(image_file.format, _saver(form))
        Image.register_extension(image_file.format, suffix)
        Image.register_mime(image_file.format, mime)

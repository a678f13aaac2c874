"""Spectrum 512 pictures in Pillow: the image-file plug-in that
spectrum512.register_pillow() installs.

Two formats, as Pillow names formats: 'SPC', the compressed form, and 'SPU',
the uncompressed one. Both are told by content, as spcconv tells them: a file
that starts with "SP" is compressed; one of 51,104 bytes (51,200 with a file
transfer's padding) that does not is uncompressed. Both are tried before
Pillow's own plug-ins, several of which read a header to find out whether a
file is theirs; but since the uncompressed form has no signature, a file of
its length that another format claims by its signature stays that format's.

A picture is decoded when it is opened, so that a warning for a picture cut
short or damaged is in im.info['warning'] at once; load() renders it.
"""

import os

from PIL import Image, ImageFile

from . import _spectrum512, encode

# "SP", two reserved bytes and bitmap_size: enough for the library to say how
# many bytes of a compressed picture decoding can read.
_HEADER_BYTES = 8
_UNCOMPRESSED_BYTES = 51104
_LONGEST_UNCOMPRESSED = 51200
_CHUNK = 65536
# Real pictures are shorter than 100 KB. A header that claims megabytes,
# followed by that much data, is refused rather than held in memory, as the
# viewers' plug-ins refuse it.
_LONGEST_KEPT = 4 * 1024 * 1024

_MIME_COMPRESSED = "image/x-atari-spectrum512"
_MIME_UNCOMPRESSED = "image/x-atari-spectrum512-uncompressed"


# Rows of 4 bytes a pixel, as Pillow's RGB images lie in memory.
_PILLOW_ROW_BYTES = 320 * 4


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


# Pillow hands a plug-in's accept function the first 16 bytes.
_PREFIX_BYTES = 16


def _claimed_by_another(prefix):
    """Whether a plug-in of another format takes a file that starts so."""
    for format_id in Image.ID:
        if format_id in (SpcImageFile.format, SpuImageFile.format):
            continue
        accept = Image.OPEN.get(format_id, (None, None))[1]
        if accept is None:
            continue
        try:
            taken = accept(prefix)
        except Exception:  # another plug-in's fault is not this file's
            continue
        # A string is Pillow's warning that the format is known but not read.
        if taken and not isinstance(taken, (str, bytes)):
            return True
    return False


def _file_length(fp):
    """The file's length, from its start, where Pillow hands it over; None when
    it cannot seek."""
    try:
        end = fp.seek(0, os.SEEK_END)
        fp.seek(0)
        return end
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
            # The picture is rendered into rows laid out as Pillow's own
            # memory, which the image then uses as they are, with no pass of
            # Pillow's over them; the module keeps rows that images give back
            # for the next picture, since fresh memory costs more than all
            # of the decoding. Where this Pillow cannot take rows so, it
            # copies them.
            rows = _spectrum512._Rows()
            _spectrum512._render_into(picture, rows)
            map_buffer = getattr(Image.core, "map_buffer", None)
            if map_buffer is not None:
                self.im = map_buffer(rows, self.size, "raw", 0, ("RGB", _PILLOW_ROW_BYTES, 1))
            else:
                self.load_prepare()
                self.frombytes(rows, "raw", ("RGBX", 0, 1))
            # The rows are the image's alone, and may be written.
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
        readable = _spectrum512._identify_start(self.fp.read(_HEADER_BYTES))[1]
        # From the start again, so that a picture is read in one piece.
        self.fp.seek(0)
        data = _read_up_to(self.fp, min(readable, _LONGEST_KEPT))
        if readable > _LONGEST_KEPT and len(data) == _LONGEST_KEPT and self.fp.read(1):
            raise SyntaxError("a header that claims more than any picture holds")
        return data


class SpuImageFile(SpectrumImageFile):
    """An uncompressed Spectrum 512 picture (.spu) opened by Pillow."""

    format = "SPU"
    format_description = "Spectrum 512 uncompressed picture"

    def _picture_bytes(self):
        length = _file_length(self.fp)
        if length is not None and not _UNCOMPRESSED_BYTES <= length <= _LONGEST_UNCOMPRESSED:
            raise SyntaxError("not a Spectrum picture")
        # One byte past the longest padding tells a longer file.
        data = _read_up_to(self.fp, _LONGEST_UNCOMPRESSED + 1)
        if _claimed_by_another(data[:_PREFIX_BYTES]):
            raise SyntaxError("a file of another format")
        return data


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
    # Every plug-in Pillow ships is loaded first, so that the uncompressed
    # form can leave a file to the one whose signature it has.
    Image.init()
    for image_file, accept, form, suffix, mime in (
        (SpcImageFile, _accept_compressed, "spc", ".spc", _MIME_COMPRESSED),
        (SpuImageFile, _accept_uncompressed, "spu", ".spu", _MIME_UNCOMPRESSED),
    ):
        Image.register_open(image_file.format, image_file, accept)
        Image.register_save(image_file.format, _saver(form))
        Image.register_extension(image_file.format, suffix)
        Image.register_mime(image_file.format, mime)
    # Tried first: the compressed form's signature is exact, and the
    # uncompressed form's length is told without reading the file.
    for position, format_id in enumerate((SpcImageFile.format, SpuImageFile.format)):
        Image.ID.remove(format_id)
        Image.ID.insert(position, format_id)

"""Spectrum 512 pictures of the Atari ST: decode, identify, encode, and Pillow.

Spectrum 512 pictures come in two forms of one 320 x 200 screen: compressed
(.spc files) and uncompressed (.spu). This package reads both, as spcconv
does, and writes either from an image, through the spcconv project's library,
which its compiled module carries.

    >>> picture = spectrum512.decode(open("TITLE.SPC", "rb").read())
    >>> picture.form, picture.reading, picture.warning
    ('compressed', 'st', None)
    >>> numpy.asarray(picture).shape
    (200, 320, 3)
    >>> data = spectrum512.encode(PIL.Image.open("photo.png"), form="spu")
    >>> spectrum512.register_pillow()   # then PIL.Image.open("TITLE.SPC") works
"""

import sys

from ._spectrum512 import _LARGEST_IMAGE, Error, Picture, __version__, _encode, decode, identify

__all__ = ["Error", "Picture", "__version__", "decode", "encode", "identify", "register_pillow"]

_RGB = 3
_RGBA = 4


def _pillow_image_class():
    # Pillow is needed only for its images; without it loaded, no image is one.
    module = sys.modules.get("PIL.Image")
    return getattr(module, "Image", None)


# Pillow's modes of 16-bit grey, as it opens a PNG image of 16-bit grey.
_SIXTEEN_BIT_GREY = ("I", "I;16", "I;16B", "I;16L", "I;16N")
_SIXTEEN_BIT_MAX = 65535


def _pillow_pixels(image):
    """Rows of 8-bit RGB, or RGBA to lay over black, from a PIL image, as spcconv
    reads a PNG: a palette and grey become RGB, 16-bit samples the nearest 8-bit
    level, transparency is laid over black."""
    if image.mode == "RGB":
        return image.tobytes(), _RGB
    if image.mode in _SIXTEEN_BIT_GREY:
        # round(v * 255 / 65535); Pillow's own conversion would clip instead.
        scale = 255 / _SIXTEEN_BIT_MAX
        grey = image.convert("I").point(lambda v: v * scale + 0.5).convert("L")
        return grey.convert("RGB").tobytes(), _RGB
    if image.mode in ("RGBA", "RGBa", "LA", "La", "PA") or "transparency" in image.info:
        return image.convert("RGBA").tobytes(), _RGBA
    return image.convert("RGB").tobytes(), _RGB


def _array_pixels(image):
    """Rows from an object with the buffer protocol: (height, width, 3) bytes, or 4
    with alpha. Returns the buffer, its sides, its row stride and its channels."""
    try:
        view = memoryview(image)
    except TypeError:
        raise TypeError(
            "an image to encode is a PIL.Image or a (height, width, 3) uint8 array, not %s"
            % type(image).__name__
        ) from None
    if view.ndim != 3 or view.shape[2] not in (_RGB, _RGBA):
        raise Error(
            "an image to encode is a (height, width, 3) array, not one of shape %s"
            % (tuple(view.shape),)
        )
    if view.itemsize != 1 or view.format not in ("B", "c"):
        raise Error("an image to encode has 8-bit samples (uint8), not %r" % view.format)
    height, width, channels = view.shape
    if width * height > _LARGEST_IMAGE:
        # Refused before a copy below could take its memory.
        return view, width, height, width * channels, channels
    stride, step, sample = view.strides
    if step != channels or sample != 1 or stride < width * channels:
        # Columns apart, or rows in reverse: the library takes rows of
        # adjacent pixels, so these are gathered first.
        view = memoryview(view.tobytes())
        stride = width * channels
    return view, width, height, stride, channels


def encode(image, form="spc", machine="st", dither="best", *, fill=False):
    """Encode an image into the bytes of a Spectrum 512 picture file.

    image is a PIL.Image (any mode: a palette and grey become RGB, 16-bit grey the
    nearest 8-bit level, transparency is laid over black) or a (height, width, 3) uint8 array such as numpy's, or
    (height, width, 4) with alpha; anything with the buffer protocol in that shape.
    An image of another size than 320 x 200 is scaled to fit the screen with
    black bars, or with fill=True to cover it with its edges cut off, as
    spcconv --fill does.

    form is 'spc' (compressed, also 'compressed') or 'spu' (uncompressed, also
    'uncompressed'); machine is 'st' or 'ste', the colours encoded into; dither is
    'best' or 'none', as spcconv's --dither. The result is the same bytes spcconv
    writes for the same image and options. Raises Error for an image of no pixels
    or of too many, and for an unknown option.
    """
    pillow_image = _pillow_image_class()
    if pillow_image is not None and isinstance(image, pillow_image):
        pixels, channels = _pillow_pixels(image)
        width, height = image.size
        return _encode(pixels, width, height, width * channels, channels, form, machine, dither,
                       fill)
    pixels, width, height, stride, channels = _array_pixels(image)
    return _encode(pixels, width, height, stride, channels, form, machine, dither, fill)


def register_pillow():
    """Teach Pillow to open and save Spectrum 512 pictures.

    After this call PIL.Image.open() reads both forms, by path or file object and by
    their content whatever the file's name, as 320 x 200 RGB images of format 'SPC'
    or 'SPU'; a picture cut short or damaged opens as far as it goes with the
    warning in im.info['warning']. im.save('x.spc'), im.save('x.spu') or
    format='SPC'/'SPU' encode an image, with the options of encode() as keywords
    (machine=, dither=, fill=). Calling it again does nothing more.
    """
    from . import _pillow

    _pillow.register()

"""GRP pictures from Python: bytes in and out, and Pillow's "GRP" format.

A GRP file holds a picture's palette indices 0..127, run-length encoded,
with no header; its colours are in a 256-byte palette file beside it (the
same name with ".pal"). Importing this package registers the format with
Pillow: Image.open("x.GRP") gives a "P" picture with the colours of x.pal,
and im.save("y.GRP") writes y.GRP and y.pal through save_pair().
"""

import collections
import ctypes
import errno
import os

from . import _capi

__all__ = ["GrpError", "Decoded", "Measured", "measure", "decode", "encode", "decode_palette", "encode_palette",
           "grey_ramp", "palette_name", "save_pair", "library_version"]

PALETTE_ENTRIES = _capi.PALETTE_ENTRIES
PALETTE_FILE_BYTES = _capi.PALETTE_FILE_BYTES

Decoded = collections.namedtuple("Decoded", "width height pixels")
Decoded.__doc__ = "A decoded GRP picture: its size and width * height indices, top row first."
Measured = collections.namedtuple("Measured", "width height runs literals")


class GrpError(ValueError):
    """Data or a picture that the GRP format cannot take. `status` is the
    library's code, `offset` the byte of GRP data where the fault lies (for
    a picture refused for its indices: the pixel, row * width + column)."""

    def __init__(self, message, status, offset=0):
        super().__init__(message)
        self.status = status
        self.offset = offset


def _fail(error, what=None):
    message = _capi.describe(error)
    raise GrpError(f"{what}: {message}" if what else message, error.status, error.offset)


def _as_bytes(data):
    return data if isinstance(data, bytes) else bytes(data)


def library_version():
    """The C library's version."""
    return _capi.lib.grp_version().decode("ascii")


def measure(data):
    """Checks GRP data and gives Measured(width, height, runs, literals)."""
    data = _as_bytes(data)
    info, error = _capi.Info(), _capi.Error()
    if _capi.lib.grp_measure(data, len(data), ctypes.byref(info), ctypes.byref(error)) != _capi.OK:
        _fail(error, "not a valid GRP image")
    return Measured(info.width, info.height, info.runs, info.literals)


def _decode_into(data, width, height):
    pixels = bytearray(width * height)
    target = (ctypes.c_char * max(len(pixels), 1)).from_buffer(pixels) if pixels else None
    info, error = _capi.Info(), _capi.Error()
    status = _capi.lib.grp_decode(data, len(data), target, len(pixels), width, height, width, 0, ctypes.byref(info),
                                  ctypes.byref(error))
    del target  # releases the bytearray's buffer
    if status != _capi.OK:
        _fail(error, "not a valid GRP image")
    return bytes(pixels)


def decode(data):
    """GRP data to Decoded(width, height, pixels); GrpError names a fault and its byte offset."""
    data = _as_bytes(data)
    size = measure(data)
    return Decoded(size.width, size.height, _decode_into(data, size.width, size.height))


def encode(pixels, width, height):
    """The GRP bytes of width * height indices (top row first, each 0..127)."""
    pixels = _as_bytes(pixels)
    if width < 0 or height < 0:
        raise ValueError(f"a picture of {width}x{height}")
    bound = _capi.lib.grp_encode_bound(width, height)
    if bound == 0:
        raise GrpError(f"a picture of {width}x{height} is larger than a GRP reader takes", _capi.TOO_LARGE)
    if len(pixels) != width * height:
        raise ValueError(f"{len(pixels)} bytes of pixels for a picture of {width}x{height}")
    out = ctypes.create_string_buffer(bound)
    written, error = ctypes.c_size_t(), _capi.Error()
    if _capi.lib.grp_encode(pixels, len(pixels), width, height, max(width, 1), 0, out, bound, ctypes.byref(written),
                            ctypes.byref(error)) != _capi.OK:
        if error.status == _capi.PIXEL_RANGE:
            raise GrpError(_range_message(pixels, width, error.offset), error.status, error.offset)
        _fail(error)
    return out.raw[:written.value]


def _range_message(pixels, width, at):
    return (f"pixel ({at % width}, {at // width}) uses index {pixels[at]}; "
            f"GRP holds indices 0-127")


def decode_palette(data):
    """A palette file's 256 bytes to 128 colours: 384 bytes, red, green, blue each."""
    data = _as_bytes(data)
    rgb = ctypes.create_string_buffer(3 * PALETTE_ENTRIES)
    error = _capi.Error()
    if _capi.lib.grp_read_palette(data, len(data), rgb, ctypes.byref(error)) != _capi.OK:
        raise GrpError(f"not a 256-byte palette file ({len(data)} bytes)", error.status)
    return rgb.raw


def encode_palette(rgb):
    """The 256 bytes of a palette file for colours as red, green, blue bytes (up to 128 of them used)."""
    rgb = _as_bytes(rgb)
    out = ctypes.create_string_buffer(PALETTE_FILE_BYTES)
    error = _capi.Error()
    if _capi.lib.grp_write_palette(rgb, len(rgb) // 3, out, ctypes.byref(error)) != _capi.OK:
        _fail(error)
    return out.raw


def grey_ramp():
    """The colours shown for a GRP picture without its palette file (384 bytes)."""
    rgb = ctypes.create_string_buffer(3 * PALETTE_ENTRIES)
    _capi.lib.grp_grey_ramp(rgb)
    return rgb.raw


def palette_name(path):
    """The palette file's name for an image file name: title.GRP gives title.pal."""
    name = os.fsencode(path)
    length, error = ctypes.c_size_t(), _capi.Error()
    _capi.lib.grp_palette_name(name, None, 0, ctypes.byref(length), ctypes.byref(error))
    if error.status == _capi.NO_PALETTE_NAME:
        raise ValueError(f"no palette file name can be made from {os.fsdecode(name)!r}")
    out = ctypes.create_string_buffer(length.value + 1)
    if _capi.lib.grp_palette_name(name, out, len(out), None, ctypes.byref(error)) != _capi.OK:
        _fail(error)
    return out.value if isinstance(path, bytes) else os.fsdecode(out.value)


def save_pair(image, path, *, replace_palette=False):
    """Saves a Pillow "P" picture as the GRP file `path` and its palette file.

    The picture's indices are kept (each must be 0..127) and its colours go to
    the palette file, 5 bits a channel. Everything is checked before a file is
    touched, and both files are written completely before either replaces an
    old one. An existing palette file is replaced only with replace_palette.
    A refusal raises ValueError (the picture) or OSError (the files:
    FileExistsError for a palette file that is not to be replaced) and leaves
    an old pair as it was.
    """
    if image.mode != "P":
        raise ValueError(f"a GRP file takes a palette (P) picture; this one is {image.mode}: "
                         f"convert it first, e.g. image.quantize(128)")
    image.load()
    width, height = image.size
    pixels = image.tobytes()
    palette = image.getpalette() or []
    rgb = bytes(palette[:3 * 256])
    name = os.fsencode(path)
    error = _capi.Error()
    status = _capi.lib.grp_save_pair(name, pixels, len(pixels), width, height, max(width, 1), 0, rgb, len(rgb) // 3,
                                     1 if replace_palette else 0, ctypes.byref(error))
    if status == _capi.OK:
        return
    shown = os.fsdecode(name)
    if status == _capi.PIXEL_RANGE:
        raise GrpError(f"{shown}: not saved: " + _range_message(pixels, width, error.offset), status, error.offset)
    if status in (_capi.BAD_ARGUMENT, _capi.TOO_LARGE, _capi.OUT_OF_MEMORY):
        raise GrpError(f"{shown}: not saved: {_capi.describe(error)}", status)
    try:
        palette_file = palette_name(path)
    except ValueError:
        palette_file = path
    if status == _capi.DECLINED:
        raise FileExistsError(errno.EEXIST, "the palette file exists; not replaced (replace_palette=True replaces it)",
                              os.fsdecode(os.fsencode(palette_file)))
    concerns = os.fsdecode(os.fsencode(palette_file if status == _capi.PALETTE_FAILED else path))
    words = _capi.describe(error)
    if status != _capi.UNDO_FAILED:
        words += "; nothing changed"
    if error.os_error:
        raise OSError(error.os_error, words, concerns)  # FileNotFoundError, PermissionError, ... by the errno
    raise OSError(f"{concerns}: {words}")  # a link or a folder in the file's place: no errno


from . import _pillow  # noqa: E402  (registers the format with Pillow where it is installed)

_pillow.register()

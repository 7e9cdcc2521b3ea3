"""The C library's functions through ctypes, with their argument types."""

import ctypes
import os

from . import _library

PALETTE_ENTRIES = 128
PALETTE_FILE_BYTES = 256
# The largest GRP file a reader takes: 2^30 pixels, each a literal, and 2^24
# rows, each with its end byte, and the picture's end byte.
MAX_GRP_FILE_BYTES = (1 << 30) + (1 << 24) + 1

OK = 0
TOO_LARGE = 8
OUT_OF_MEMORY = 9
BAD_ARGUMENT = 20
BUFFER_TOO_SMALL = 21
PIXEL_RANGE = 22
BAD_PALETTE_FILE = 23
NO_PALETTE_NAME = 24
DECLINED = 30
PALETTE_FAILED = 31
IMAGE_FAILED = 32
UNDO_FAILED = 33


class Error(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("offset", ctypes.c_uint64),
                ("os_error", ctypes.c_int), ("fault", ctypes.c_int)]


class Info(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int64), ("height", ctypes.c_int64),
                ("runs", ctypes.c_int64), ("literals", ctypes.c_int64)]


def _load():
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, _library.LIBRARY_FROM_PACKAGE))
    # The library installed with this package; else wherever the dynamic
    # linker finds it.
    return ctypes.CDLL(beside if os.path.exists(beside) else _library.LIBRARY_NAME)


lib = _load()

_bytes = ctypes.c_char_p  # memory of a given size; NUL bytes are data
_size = ctypes.c_size_t
_i64 = ctypes.c_int64
_error = ctypes.POINTER(Error)
_info = ctypes.POINTER(Info)

for _name, _result, _args in [
    ("grp_version", ctypes.c_char_p, []),
    ("grp_status_text", ctypes.c_char_p, [ctypes.c_int]),
    ("grp_describe", _size, [_error, ctypes.c_char_p, _size]),
    ("grp_measure", ctypes.c_int, [_bytes, _size, _info, _error]),
    ("grp_decode", ctypes.c_int, [_bytes, _size, ctypes.c_void_p, _size, _i64, _i64, _size, ctypes.c_int, _info, _error]),
    ("grp_encode_bound", _size, [_i64, _i64]),
    ("grp_encode", ctypes.c_int, [_bytes, _size, _i64, _i64, _size, ctypes.c_int, ctypes.c_void_p, _size,
                                  ctypes.POINTER(_size), _error]),
    ("grp_read_palette", ctypes.c_int, [_bytes, _size, ctypes.c_void_p, _error]),
    ("grp_write_palette", ctypes.c_int, [_bytes, _size, ctypes.c_void_p, _error]),
    ("grp_grey_ramp", None, [ctypes.c_void_p]),
    ("grp_palette_name", ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, _size, ctypes.POINTER(_size), _error]),
    ("grp_save_pair", ctypes.c_int, [ctypes.c_char_p, _bytes, _size, _i64, _i64, _size, ctypes.c_int, _bytes, _size,
                                     ctypes.c_int, _error]),
]:
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _args


def describe(error):
    """The library's words for a filled Error."""
    text = ctypes.create_string_buffer(512)
    lib.grp_describe(ctypes.byref(error), text, len(text))
    return text.value.decode("utf-8", "replace")

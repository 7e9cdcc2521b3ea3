"""Pillow's "GRP" format: open a GRP file with its palette file, save a pair.

Pillow's own Image.save opens the target with "w+b" before a format's save
runs, which would empty an old image file even when the save then refuses
the picture. So im.save() of a GRP file by name goes to save_pair() before
Pillow opens anything; the format's save handler itself takes no file
objects (a GRP picture's colours go in a second file beside it).
"""

import functools
import os
import stat

try:
    from PIL import Image, ImageFile, ImagePalette
except ImportError:  # the bytes functions work without Pillow
    Image = None

from . import _capi

FORMAT = "GRP"
EXTENSIONS = (".grp",)


def _is_grp_name(name):
    return os.path.splitext(os.fsdecode(name))[1].lower() in EXTENSIONS


def _read_at_most(fp, size):
    """Up to `size` bytes of `fp`, in steps: memory for what is there, not for the limit."""
    chunks, have = [], 0
    while have < size:
        chunk = fp.read(min(1 << 20, size - have))
        if not chunk:
            break
        chunks.append(chunk)
        have += len(chunk)
    return b"".join(chunks)


def _read_palette(image_name):
    """The colours for a GRP file: its palette file's, or the grey ramp and why."""
    import grpfile
    try:
        palette = grpfile.palette_name(image_name)
    except ValueError as e:
        return grpfile.grey_ramp(), None, str(e)
    shown = os.fsdecode(palette)
    try:
        if not stat.S_ISREG(os.stat(palette).st_mode):
            return grpfile.grey_ramp(), None, f"{shown} is not a regular file"
        with open(palette, "rb") as f:
            data = f.read(_capi.PALETTE_FILE_BYTES + 1)
    except OSError as e:
        return grpfile.grey_ramp(), None, f"no palette file {shown}: {e.strerror}"
    try:
        return grpfile.decode_palette(data), shown, None
    except ValueError:
        what = "longer than 256 bytes" if len(data) > _capi.PALETTE_FILE_BYTES else f"{len(data)} bytes, not 256"
        return grpfile.grey_ramp(), None, f"not a 256-byte palette file: {shown} ({what})"


if Image is not None:

    class GrpImageFile(ImageFile.ImageFile):
        format = FORMAT
        format_description = "GRP palette picture (colours in a .pal file beside it)"

        def _open(self):
            import grpfile
            name = self.filename or getattr(self.fp, "name", "")
            if not isinstance(name, (str, bytes)):
                name = ""
            if name and not _is_grp_name(name):
                # No signature: a GRP file is known by its name, so others are left to their formats.
                raise SyntaxError("not a .grp file name")
            limit = _capi.MAX_GRP_FILE_BYTES
            first = self.fp.read(1)
            if not name and first and 0x80 <= first[0] <= 0xFE:
                raise SyntaxError("not GRP data: it begins with a run count")
            self.fp.seek(0)
            data = _read_at_most(self.fp, limit + 1)
            try:
                if len(data) > limit:
                    raise grpfile.GrpError("larger than any GRP file a reader takes", _capi.TOO_LARGE)
                size = grpfile.measure(data)
                if size.width == 0 or size.height == 0:
                    raise grpfile.GrpError(f"a picture of {size.width}x{size.height} pixels; a Pillow picture needs at "
                                           f"least one", _capi.OK)
            except grpfile.GrpError as e:
                if not name:
                    raise SyntaxError(str(e)) from e
                # A file named as a GRP file is refused with the reason (Pillow would only say it is unidentified).
                raise Image.UnidentifiedImageError(f"{os.fsdecode(name)}: {e}") from e
            rgb, palette_file, why = _read_palette(name) if name else (grpfile.grey_ramp(), None, "no file name")
            self._grp_set_mode("P")
            self._size = (size.width, size.height)
            self.palette = ImagePalette.raw("RGB", rgb)
            self.info["palette_file"] = palette_file
            if why is not None:
                self.info["grey_ramp"] = why  # the colours are the grey ramp, and this is why
            self.tile = [(FORMAT, (0, 0) + self._size, 0, (data,))]

        def _grp_set_mode(self, mode):
            # Pillow 10 and later keep the mode behind a read-only property.
            if isinstance(getattr(type(self), "mode", None), property):
                self._mode = mode
            else:
                self.mode = mode

    class GrpDecoder(ImageFile.PyDecoder):
        _pulls_fd = True

        def decode(self, buffer):
            import grpfile
            (data,) = self.args
            width, height = self.state.xsize, self.state.ysize
            self.set_as_raw(grpfile._decode_into(data, width, height), "P")
            return -1, 0

    def _save_handler(image, fp, filename):
        raise ValueError("a GRP picture is saved by file name, its palette file beside it: im.save('name.GRP'), "
                         "or write grpfile.encode() and grpfile.encode_palette() yourself")

    def _accept(prefix):
        # No signature to test: GrpImageFile decides by the name, or for a
        # stream without one by the data.
        return True

    def _is_grp_target(fp, format):
        if not isinstance(fp, (str, bytes, os.PathLike)):
            return False
        if format:
            return format.upper() == FORMAT
        ext = os.path.splitext(os.fsdecode(os.fspath(fp)))[1].lower()
        return Image.EXTENSION.get(ext) == FORMAT

    def _wrap_save(save):
        @functools.wraps(save)
        def grp_aware_save(self, fp, format=None, **params):
            if _is_grp_target(fp, format):
                import grpfile
                grpfile.save_pair(self, os.fspath(fp), replace_palette=params.get("replace_palette", True))
                return None
            return save(self, fp, format, **params)

        grp_aware_save._grpfile_wraps = save
        return grp_aware_save


def register():
    """Registers the format with Pillow (once), where Pillow is installed."""
    if Image is None or FORMAT in Image.OPEN:
        return
    Image.preinit()  # Pillow's common formats first: a GRP file is tried after them
    Image.register_open(FORMAT, GrpImageFile, _accept)
    Image.register_save(FORMAT, _save_handler)
    Image.register_extensions(FORMAT, list(EXTENSIONS))
    Image.register_mime(FORMAT, "image/x-grp")
    Image.register_decoder(FORMAT, GrpDecoder)
    if not hasattr(Image.Image.save, "_grpfile_wraps"):
        Image.Image.save = _wrap_save(Image.Image.save)

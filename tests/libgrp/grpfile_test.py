"""The grpfile package as installed, with Debian's Pillow, against the grp tool.

Environment: GRP_TOOL (the grp binary), GRP_SAMPLES (samples/), GRP_DOCS
(docs/), GRP_SCRATCH (an empty folder to work in).
"""

import io
import os
import random
import shutil
import subprocess
import unittest

from PIL import Image

import grpfile

TOOL = os.environ["GRP_TOOL"]
SAMPLES = os.environ["GRP_SAMPLES"]
SCRATCH = os.environ["GRP_SCRATCH"]
DOCS = os.environ["GRP_DOCS"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sample_png():
    """The sample picture (a palette PNG of 64 colours), as a P picture."""
    with Image.open(os.path.join(SAMPLES, "title.png")) as im:
        return im.copy()


def grey_ramp():
    return [k * 255 // 127 for k in range(128) for _ in range(3)]


class Folder:
    """A fresh folder under the scratch folder for one case."""

    count = 0

    def __init__(self, name):
        Folder.count += 1
        self.path = os.path.join(SCRATCH, f"{Folder.count:03d}-{name}")
        os.makedirs(self.path)

    def __truediv__(self, name):
        return os.path.join(self.path, name)

    def names(self):
        return sorted(os.listdir(self.path))


def pictures():
    """P pictures to save: the sample, a palette of 256 colours with indices
    below 128, a single pixel, an odd width with long runs."""
    rng = random.Random(32)
    wide = Image.new("P", (37, 5))
    wide.putdata([rng.randrange(128) for _ in range(37 * 5)])
    wide.putpalette([rng.randrange(256) for _ in range(768)])
    one = Image.new("P", (1, 1), 127)
    one.putpalette([10, 20, 30] * 128)
    runs = Image.new("P", (301, 3))
    runs.putdata([0] * 127 + [1] * 128 + [5] * 46 + [7] * 301 + list(range(128)) * 2 + [9] * 45)
    runs.putpalette([(255 - k) % 256 for k in range(384)])
    return {"sample": sample_png(), "palette of 256": wide, "one pixel": one,
            "runs": runs}


def tool_pair(picture, folder, name):
    """The pair grp encode --exact writes for `picture` (through a PNG of it)."""
    png = folder / (name + ".png")
    picture.save(png)
    subprocess.run([TOOL, "encode", "--exact", "--quiet", png, "-o", folder / (name + ".GRP")], check=True)
    return read(folder / (name + ".GRP")), read(folder / (name + ".pal"))


class Opening(unittest.TestCase):
    def test_with_palette_as_grp_decode_shows_it(self):
        folder = Folder("open")
        subprocess.run([TOOL, "decode", "--quiet", os.path.join(SAMPLES, "title.GRP"), "-o", folder / "ref.png"],
                       check=True)
        with Image.open(folder / "ref.png") as ref, Image.open(os.path.join(SAMPLES, "title.GRP")) as im:
            self.assertEqual((im.format, im.mode, im.size), ("GRP", "P", (160, 120)))
            self.assertEqual(im.info["palette_file"], os.path.join(SAMPLES, "title.pal"))
            self.assertNotIn("grey_ramp", im.info)
            self.assertEqual(im.convert("RGB").tobytes(), ref.convert("RGB").tobytes())
            self.assertEqual(im.tobytes(), ref.tobytes())

    def test_without_palette_grey_ramp_and_why(self):
        cases = {
            "missing": None,
            "short": b"\x00" * 255,
            "long": b"\x00" * 257,
            "a folder": "folder",
        }
        for case, palette in cases.items():
            with self.subTest(case):
                folder = Folder("no-palette")
                shutil.copy(os.path.join(SAMPLES, "title.GRP"), folder / "t.GRP")
                if palette == "folder":
                    os.mkdir(folder / "t.pal")
                elif palette is not None:
                    with open(folder / "t.pal", "wb") as f:
                        f.write(palette)
                with Image.open(folder / "t.GRP") as im:
                    self.assertEqual(im.mode, "P")
                    self.assertEqual(im.getpalette()[:384], grey_ramp())
                    self.assertIsNone(im.info["palette_file"])
                    self.assertIn(folder / "t.pal", im.info["grey_ramp"])
                    self.assertEqual(im.tobytes(), grpfile.decode(read(folder / "t.GRP")).pixels)

    def test_japanese_names(self):
        folder = Folder("japanese")
        for ext in ("GRP", "pal"):
            shutil.copy(os.path.join(SAMPLES, "title." + ext), folder / ("タイトル画面." + ext))
        with Image.open(folder / "タイトル画面.GRP") as im, Image.open(os.path.join(SAMPLES, "title.GRP")) as sample:
            self.assertEqual(im.info["palette_file"], folder / "タイトル画面.pal")
            self.assertEqual(im.convert("RGB").tobytes(), sample.convert("RGB").tobytes())
            os.mkdir(folder / "スプライト")
            grpfile.save_pair(im, folder / "スプライト/主人公.GRP")
        self.assertEqual(read(folder / "スプライト/主人公.GRP"), read(os.path.join(SAMPLES, "title.GRP")))
        self.assertEqual(read(folder / "スプライト/主人公.pal"), read(os.path.join(SAMPLES, "title.pal")))
        self.assertEqual(grpfile.palette_name("画像/絵.GRP"), "画像/絵.pal")

    # Damaged files: each refused with the fault's byte offset.
    DAMAGED = [
        ("count first", b"\x81\xff", 0),
        ("one-pixel run", b"\x01\x81\xff\xff", 1),
        ("zero-length run", b"\x01\x80\xff\xff", 1),
        ("count after count", b"\x01\x82\x82\x82\xff\xff", 2),
        ("rows of two widths", b"\x01\x02\xff\x01\xff\xff", 3),
        ("no picture end", b"\x01\xff", 2),
        ("trailing bytes", b"\x01\xff\xff\x00", 3),
        ("the sample cut short", None, None),
    ]

    def test_damaged_refused(self):
        sample = read(os.path.join(SAMPLES, "title.GRP"))
        for case, data, offset in self.DAMAGED:
            if data is None:
                data, offset = sample[:-1], len(sample) - 1
            with self.subTest(case):
                folder = Folder("damaged")
                with open(folder / "d.GRP", "wb") as f:
                    f.write(data)
                with self.assertRaises(OSError) as opened:
                    Image.open(folder / "d.GRP")
                self.assertIn(f"byte offset {offset}", str(opened.exception))
                with self.assertRaises(grpfile.GrpError) as decoded:
                    grpfile.decode(data)
                self.assertEqual(decoded.exception.offset, offset)
                self.assertIsInstance(decoded.exception, ValueError)

    @unittest.skipIf(os.environ.get("LD_PRELOAD"), "a sanitizer's runtime reserves more address space than any limit")
    def test_memory_for_the_file_not_for_the_largest_file(self):
        # Under 384 MiB of address space: a reader that sized its buffer by the
        # largest GRP file (1 GiB) would fail here.
        code = ("import resource, sys; resource.setrlimit(resource.RLIMIT_AS, (384 << 20, 384 << 20));"
                "import grpfile; from PIL import Image;"
                "im = Image.open(sys.argv[1]); im.load(); print(im.size)")
        done = subprocess.run(["/usr/bin/python3", "-c", code, os.path.join(SAMPLES, "title.GRP")],
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "(160, 120)"), done.stderr)

    def test_other_formats_keep_their_readers(self):
        folder = Folder("others")
        with Image.open(os.path.join(SAMPLES, "title.bmp")) as bmp:
            self.assertEqual(bmp.format, "BMP")
            bmp.save(folder / "t.png")
        with Image.open(folder / "t.png") as png:
            self.assertEqual(png.format, "PNG")
        # GRP bytes with no name are still read from memory.
        with Image.open(io.BytesIO(read(os.path.join(SAMPLES, "title.GRP")))) as im:
            self.assertEqual((im.format, im.size), ("GRP", (160, 120)))
            self.assertIn("grey_ramp", im.info)


class Saving(unittest.TestCase):
    def test_save_pair_and_im_save_equal_grp_encode_exact(self):
        for name, picture in pictures().items():
            with self.subTest(name):
                folder = Folder("exact")
                expected = tool_pair(picture, folder, "ref")
                grpfile.save_pair(picture, folder / "pair.GRP")
                self.assertEqual((read(folder / "pair.GRP"), read(folder / "pair.pal")), expected)
                picture.save(folder / "saved.GRP")
                self.assertEqual((read(folder / "saved.GRP"), read(folder / "saved.pal")), expected)
                self.assertEqual(grpfile.encode(picture.tobytes(), *picture.size), expected[0])
                # And back: the same indices.
                with Image.open(folder / "saved.GRP") as again:
                    self.assertEqual(again.tobytes(), picture.tobytes())

    # Refusals: each leaves the folder as it was, an old pair byte for byte.
    def refusals(self):
        rgb = sample_png().convert("RGB")
        index200 = sample_png()
        index200.load()
        index200.putpixel((17, 3), 200)
        return [
            ("RGB", rgb, ValueError, "RGB"),
            ("L", rgb.convert("L"), ValueError, "(P)"),
            ("index 200", index200, ValueError, "pixel (17, 3) uses index 200"),
        ]

    def test_refused_pictures_write_nothing(self):
        for case, picture, error, words in self.refusals():
            for how in ("save_pair", "im.save"):
                with self.subTest(case=case, how=how):
                    folder = Folder("refused-new")
                    with self.assertRaisesRegex(error, words.replace("(", r"\(").replace(")", r"\)")):
                        if how == "save_pair":
                            grpfile.save_pair(picture, folder / "new.GRP", replace_palette=True)
                        else:
                            picture.save(folder / "new.GRP")
                    self.assertEqual(folder.names(), [])

    def test_refused_pictures_keep_an_old_pair(self):
        old_grp, old_pal = read(os.path.join(SAMPLES, "title.GRP")), read(os.path.join(SAMPLES, "title.pal"))
        for case, picture, error, words in self.refusals():
            for how in ("save_pair", "im.save", "im.save by Path", "im.save with format"):
                with self.subTest(case=case, how=how):
                    folder = Folder("refused-old")
                    for ext in ("GRP", "pal"):
                        shutil.copy(os.path.join(SAMPLES, "title." + ext), folder / ("old." + ext))
                    with self.assertRaises(error):
                        if how == "save_pair":
                            grpfile.save_pair(picture, folder / "old.GRP", replace_palette=True)
                        elif how == "im.save":
                            picture.save(folder / "old.GRP")
                        elif how == "im.save by Path":
                            import pathlib
                            picture.save(pathlib.Path(folder / "old.GRP"))
                        else:
                            picture.save(folder / "old.GRP", format="grp")
                    self.assertEqual(read(folder / "old.GRP"), old_grp)
                    self.assertEqual(read(folder / "old.pal"), old_pal)
                    self.assertEqual(folder.names(), ["old.GRP", "old.pal"])

    def test_existing_palette(self):
        sample = sample_png()
        other = pictures()["palette of 256"]
        cases = [
            # how, replace_palette, refused
            ("save_pair", None, True),
            ("save_pair", False, True),
            ("save_pair", True, False),
            ("im.save", False, True),
            ("im.save", None, False),
        ]
        for how, replace, refused in cases:
            with self.subTest(how=how, replace_palette=replace):
                folder = Folder("existing")
                grpfile.save_pair(sample, folder / "p.GRP")
                before = read(folder / "p.GRP"), read(folder / "p.pal")
                kwargs = {} if replace is None else {"replace_palette": replace}
                save = grpfile.save_pair if how == "save_pair" else Image.Image.save
                if refused:
                    with self.assertRaises(FileExistsError) as raised:
                        save(other, folder / "p.GRP", **kwargs)
                    self.assertEqual(raised.exception.filename, folder / "p.pal")
                    self.assertEqual((read(folder / "p.GRP"), read(folder / "p.pal")), before)
                else:
                    save(other, folder / "p.GRP", **kwargs)
                    self.assertEqual((read(folder / "p.GRP"), read(folder / "p.pal")),
                                     (grpfile.encode(other.tobytes(), *other.size),
                                      grpfile.encode_palette(bytes(other.getpalette()))))
                self.assertEqual(folder.names(), ["p.GRP", "p.pal"])

    def test_save_over_the_file_it_was_opened_from(self):
        folder = Folder("over-itself")
        for ext in ("GRP", "pal"):
            shutil.copy(os.path.join(SAMPLES, "title." + ext), folder / ("t." + ext))
        with Image.open(folder / "t.GRP") as im:  # not loaded yet: the save reads it first
            im.save(folder / "t.GRP")
        self.assertEqual(read(folder / "t.GRP"), read(os.path.join(SAMPLES, "title.GRP")))
        self.assertEqual(read(folder / "t.pal"), read(os.path.join(SAMPLES, "title.pal")))
        self.assertEqual(folder.names(), ["t.GRP", "t.pal"])

    def test_files_refused_as_os_errors(self):
        sample = sample_png()
        folder = Folder("files")
        os.symlink(os.path.join(SAMPLES, "title.GRP"), folder / "link.GRP")
        with self.assertRaises(OSError) as link:
            grpfile.save_pair(sample, folder / "link.GRP", replace_palette=True)
        self.assertIn("link", str(link.exception))
        self.assertIn(folder / "link.GRP", str(link.exception))
        self.assertEqual(folder.names(), ["link.GRP"])
        with self.assertRaises(FileNotFoundError):
            grpfile.save_pair(sample, os.path.join(folder / "no such folder", "x.GRP"))
        with self.assertRaises(OSError):
            grpfile.save_pair(sample, folder.path + "/")
        os.mkdir(folder / "dir.pal")
        with self.assertRaisesRegex(OSError, "not a regular file") as folder_palette:
            grpfile.save_pair(sample, folder / "dir.GRP", replace_palette=True)
        self.assertIn(folder / "dir.pal", str(folder_palette.exception))
        self.assertEqual(folder.names(), ["dir.pal", "link.GRP"])

    def test_file_objects_refused(self):
        sample = sample_png()
        out = io.BytesIO()
        with self.assertRaisesRegex(ValueError, "file name"):
            sample.save(out, format="GRP")
        # Other formats save through Pillow as before.
        sample.save(out, format="PNG")
        self.assertEqual(out.getvalue()[:4], b"\x89PNG")


class Bytes(unittest.TestCase):
    def test_worked_example(self):
        pixels = bytes([1, 1, 1, 2, 3, 0, 0, 0, 0, 0])
        data = bytes.fromhex("01 83 02 03 FF 00 85 FF FF")
        self.assertEqual(grpfile.encode(pixels, 5, 2), data)
        self.assertEqual(grpfile.decode(data), (5, 2, pixels))
        self.assertEqual(grpfile.measure(data), (5, 2, 2, 2))  # runs 1x3 and 0x5, literals 2 and 3

    def test_encode_refusals(self):
        cases = [
            ("index 128", bytes([0, 128, 0]), 3, 1, grpfile.GrpError, "pixel \\(1, 0\\) uses index 128"),
            ("too few bytes", bytes(5), 3, 2, ValueError, "5 bytes"),
            ("too large", b"", 1 << 20, 1 << 20, grpfile.GrpError, "larger"),
        ]
        for case, pixels, width, height, error, words in cases:
            with self.subTest(case):
                with self.assertRaisesRegex(error, words):
                    grpfile.encode(pixels, width, height)

    def test_palette_words(self):
        cases = [
            ((255, 255, 255), "FF FE"), ((0, 0, 0), "00 00"), ((248, 0, 0), "07 C0"), ((0, 248, 0), "F8 00"),
            ((0, 0, 248), "00 3E"), ((24, 16, 8), "10 C2"), ((23, 15, 7), "08 80"), ((128, 128, 128), "84 20"),
        ]
        for colour, word in cases:
            with self.subTest(colour):
                block = grpfile.encode_palette(bytes(colour))
                self.assertEqual(block[:2], bytes.fromhex(word))
                self.assertEqual(block[2:], bytes(254))
                v = [c >> 3 for c in colour]
                self.assertEqual(grpfile.decode_palette(block)[:3], bytes((x << 3) | (x >> 2) for x in v))
        with self.assertRaises(grpfile.GrpError):
            grpfile.decode_palette(bytes(255))
        self.assertEqual(list(grpfile.grey_ramp()), grey_ramp())


class Pipeline(unittest.TestCase):
    def sprite_sets(self):
        """Pieces of the sample (of several heights), and bright noise of one
        height with a near-black pixel that no palette entry below 128 is."""
        sample = sample_png().convert("RGB")
        rng = random.Random(5)
        bright = []
        for _ in range(3):
            noise = Image.new("RGB", (20, 20))
            noise.putdata([tuple(rng.randrange(100, 256) for _ in range(3)) for _ in range(400)])
            noise.putpixel((0, 0), (3, 3, 3))
            bright.append(noise)
        return {
            "sample pieces": [sample.crop((k * 40, k * 10, k * 40 + 17 + k, k * 10 + 30)) for k in range(4)],
            "bright noise": bright,
        }

    def test_python_md_sprites_to_one_palette(self):
        text = read(os.path.join(DOCS, "python.md")).decode("utf-8")
        code = text.split("## A folder of sprites", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
        for case, sprites in self.sprite_sets().items():
            with self.subTest(case):
                folder = Folder("pipeline")
                os.mkdir(folder / "sprites")
                for k, sprite in enumerate(sprites):
                    sprite.save(folder / f"sprites/s{k}.png")
                cwd = os.getcwd()
                os.chdir(folder.path)
                try:
                    exec(compile(code, "python.md", "exec"), {})
                finally:
                    os.chdir(cwd)
                self.assertEqual(len({read(folder / f"out/s{k}.pal") for k in range(len(sprites))}), 1)
                for k, sprite in enumerate(sprites):
                    with Image.open(folder / f"out/s{k}.GRP") as im:
                        self.assertEqual(im.size, sprite.size)
                        if case == "sample pieces":
                            # 64 colours fit in 128: each pixel keeps its colour to 5 bits a channel.
                            got, want = im.convert("RGB").getdata(), sprite.getdata()
                            worst = max(max(abs(a - b) for a, b in zip(g, w)) for g, w in zip(got, want))
                            self.assertLessEqual(worst, 7)

if __name__ == "__main__":
    unittest.main()

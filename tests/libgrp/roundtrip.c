/* A C program against the installed libgrp (found by pkg-config): the
 * sample's GRP and palette files through every function and back, byte for
 * byte, and the refusals with their status and offset.
 * Usage: roundtrip SAMPLES_DIR SCRATCH_DIR */
#define _DEFAULT_SOURCE
#include <libgrp.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Runs as one straight sequence in main, where later steps reuse what earlier ones produced. The
   sample is decoded into top-down and bottom-up rows, and those rows feed the encode checks and
   then the pair saves, together with the palette read in between. A failed check is printed and
   counted here and the run goes on, so one run can report several. The exit status is 2 for wrong
   usage, 1 for an unreadable sample or a failed check, and 0 otherwise. */
static int failures = 0;

/* The condition often holds the library call itself, so it must be evaluated exactly once. The
   message arguments are evaluated only after it has failed, which lets them print the error that
   call left. The do/while makes the macro a single statement. */
#define CHECK(cond, ...)                                 \
    do {                                                 \
        if (!(cond)) {                                   \
            fprintf(stderr, "%s:%d: ", __FILE__, __LINE__); \
            fprintf(stderr, __VA_ARGS__);                \
            fputc('\n', stderr);                         \
            ++failures;                                  \
        }                                                \
    } while (0)

/* Returns a buffer the caller frees, or NULL with *size untouched when the file cannot be opened.
   An empty file gives a buffer and size 0. */
static unsigned char* ReadAll(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    size_t cap = 1 << 16, n = 0, got;
    unsigned char* data = malloc(cap);
    while (data != NULL && (got = fread(data + n, 1, cap - n, f)) > 0) {
        n += got;
        /* Growing as soon as the buffer is full keeps cap - n above zero; a request for 0 bytes
           would return 0 and pass for the end of the file. A file of 65536 bytes fills the first
           buffer, which doubles to 131072 before the next read finds the end. */
        if (n == cap) data = realloc(data, cap *= 2);
    }
    fclose(f);
    *size = n;
    return data;
}

static int SameFile(const char* path, const unsigned char* bytes, size_t size) {
    size_t n = 0;
    unsigned char* data = ReadAll(path, &n);
    /* The sizes are compared first so that memcmp never runs past the shorter of the two. A file
       that cannot be read counts as different. */
    const int same = data != NULL && n == size && memcmp(data, bytes, size) == 0;
    free(data);
    return same;
}

static char* Join(const char* dir, const char* name) {
    /* The 2 extra bytes are the slash and the terminating NUL: "a" and "b.c" need 1 + 3 + 2 = 6
       for "a/b.c". The caller frees the path. */
    char* path = malloc(strlen(dir) + strlen(name) + 2);
    sprintf(path, "%s/%s", dir, name);
    return path;
}

/* Damaged data: the status and byte offset each must give. */
static const struct {
    const char* bytes;
    /* Given explicitly because the data may hold a zero byte, and the literal's own NUL is not
       part of it. */
    size_t size;
    int status;
    /* Points at the offending count byte, at the start of the row with the wrong width (byte 3 in
       that case), or at the first byte too many. For a missing end it equals the size. */
    uint64_t offset;
} kDamaged[] = {
    {"\x81\xff", 2, GRP_COUNT_WITHOUT_VALUE, 0},
    {"\x01\x81\xff\xff", 4, GRP_ONE_PIXEL_RUN, 1},
    {"\x01\x80\xff\xff", 4, GRP_ZERO_LENGTH_RUN, 1},
    {"\x01\x82\x82\x82\xff\xff", 6, GRP_COUNT_AFTER_COUNT, 2},
    {"\x01\x02\xff\x01\xff\xff", 6, GRP_ROW_WIDTH_MISMATCH, 3},
    {"\x01\xff", 2, GRP_MISSING_PICTURE_END, 2},
    {"\x01\xff\xff\x00", 4, GRP_TRAILING_BYTES, 3},
    {"", 0, GRP_MISSING_PICTURE_END, 0},
};

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: roundtrip SAMPLES_DIR SCRATCH_DIR\n");
        return 2;
    }
    char* grpPath = Join(argv[1], "title.GRP");
    char* palPath = Join(argv[1], "title.pal");
    size_t grpSize = 0, palSize = 0;
    unsigned char* grp = ReadAll(grpPath, &grpSize);
    unsigned char* pal = ReadAll(palPath, &palSize);
    if (grp == NULL || pal == NULL) {
        fprintf(stderr, "cannot read the sample %s or %s\n", grpPath, palPath);
        return 1;
    }

    grp_info info;
    grp_error error;
    CHECK(grp_measure(grp, grpSize, &info, &error) == GRP_OK, "measure: %d", error.status);
    CHECK(info.width == 160 && info.height == 120, "the sample measures %lldx%lld", (long long)info.width,
          (long long)info.height);
    const int64_t w = info.width, h = info.height;

    /* Top-down rows with 7 bytes between them that must stay as they were. */
    const size_t stride = (size_t)w + 7;
    const size_t size = stride * (size_t)h;
    unsigned char* topDown = malloc(size);
    /* A filler to recognise later. The encoder reads this same buffer, so it has to skip these
       bytes too. */
    memset(topDown, 0xAA, size);
    CHECK(grp_decode(grp, grpSize, topDown, size, w, h, stride, 0, &info, &error) == GRP_OK, "decode: %d",
          error.status);
    int padKept = 1;
    for (int64_t r = 0; r < h; ++r) {
        for (size_t x = (size_t)w; x < stride; ++x) padKept &= topDown[(size_t)r * stride + x] == 0xAA;
    }
    CHECK(padKept, "decode wrote between the rows");

    /* Bottom-up, as a DIB: memory row 0 is the bottom row. */
    const size_t dib = ((size_t)w + 3) & ~(size_t)3;
    /* The stride is the width rounded up to a multiple of 4: 160 stays 160, while 161 would become
       164. */
    unsigned char* bottomUp = calloc(dib * (size_t)h, 1);
    CHECK(grp_decode(grp, grpSize, bottomUp, dib * (size_t)h, w, h, dib, 1, NULL, &error) == GRP_OK,
          "decode bottom-up: %d", error.status);
    int mirrored = 1;
    for (int64_t r = 0; r < h; ++r) {
        /* Top-down row 0 is held against memory row 119, and so on; only w bytes are compared, so
           padding plays no part. */
        mirrored &= memcmp(topDown + (size_t)r * stride, bottomUp + (size_t)(h - 1 - r) * dib, (size_t)w) == 0;
    }
    CHECK(mirrored, "the bottom-up rows are not the top-down rows reversed");

    /* Back to the same bytes, from either layout. */
    const size_t bound = grp_encode_bound(w, h);
    /* One byte for each pixel, one end byte for each row and one more for the picture: 19200 + 120
       + 1 = 19321. */
    CHECK(bound == (size_t)(w * h + h + 1), "encode bound %zu", bound);
    unsigned char* out = malloc(bound);
    size_t written = 0;
    CHECK(grp_encode(topDown, size, w, h, stride, 0, out, bound, &written, &error) == GRP_OK, "encode: %d",
          error.status);
    CHECK(written == grpSize && memcmp(out, grp, grpSize) == 0, "encode gave %zu bytes, not the sample's %zu",
          written, grpSize);
    /* Cleared so that the second encode cannot pass on bytes the first one left. */
    memset(out, 0, bound);
    CHECK(grp_encode(bottomUp, dib * (size_t)h, w, h, dib, 1, out, bound, &written, &error) == GRP_OK &&
              written == grpSize && memcmp(out, grp, grpSize) == 0,
          "encode bottom-up differs");
    /* One byte short of what is needed. written still holds the full size from the call before, so
       0 shows that the refusal reset it. */
    CHECK(grp_encode(topDown, size, w, h, stride, 0, out, grpSize - 1, &written, &error) == GRP_BUFFER_TOO_SMALL &&
              written == 0,
          "encode into a short buffer: %d", error.status);

    /* The palette: 5 bits widened as grp decode does it, and back. */
    unsigned char rgb[3 * GRP_PALETTE_ENTRIES], again[GRP_PALETTE_FILE_BYTES];
    CHECK(grp_read_palette(pal, palSize, rgb, &error) == GRP_OK, "read palette: %d", error.status);
    {
        const unsigned v = (unsigned)pal[0] >> 3; /* green of entry 0 */
        /* The top bits are repeated in the low ones so that the range ends at 255: 31 gives 248 |
           7 = 255, and 16 gives 128 | 4 = 132. */
        CHECK(rgb[1] == ((v << 3) | (v >> 2)), "green of entry 0 is %u, not %u widened", rgb[1], v);
    }
    CHECK(grp_write_palette(rgb, GRP_PALETTE_ENTRIES, again, &error) == GRP_OK &&
              memcmp(again, pal, sizeof again) == 0,
          "the palette read and written again differs");
    /* rgb is saved further down and compared with the sample's palette, so this refusal must leave
       its colours alone. */
    CHECK(grp_read_palette(pal, palSize - 1, rgb, &error) == GRP_BAD_PALETTE_FILE, "255 bytes taken as a palette");
    {
        /* White, pure red 248, blue 8 green 16 red 24; the missing entries black. */
        const unsigned char colours[9] = {255, 255, 255, 248, 0, 0, 24, 16, 8};
        /* Each entry is two bytes: five bits of green, five of red, five of blue and a zero bit.
           For (24, 16, 8) the five-bit values are red 3, green 2, blue 1, which gives 0x10 0xC2. */
        const unsigned char expect[6] = {0xFF, 0xFE, 0x07, 0xC0, 0x10, 0xC2};
        unsigned char block[GRP_PALETTE_FILE_BYTES];
        /* Filled with a non-zero value so that the zeros checked after the three colours must come
           from the call. */
        memset(block, 0x55, sizeof block);
        CHECK(grp_write_palette(colours, 3, block, &error) == GRP_OK && memcmp(block, expect, 6) == 0 &&
                  block[6] == 0 && block[255] == 0,
              "palette words of white, red, (24,16,8)");
    }

    /* Names. */
    char name[64];
    size_t length = 0;
    CHECK(grp_palette_name("pics/title.GRP", name, sizeof name, &length, &error) == GRP_OK &&
              strcmp(name, "pics/title.pal") == 0 && length == 14,
          "palette name of pics/title.GRP: %s", name);
    /* The name has 14 characters and needs a 15th byte for its NUL. The length is reported even
       so. */
    CHECK(grp_palette_name("pics/title.GRP", name, 14, &length, &error) == GRP_BUFFER_TOO_SMALL && length == 14,
          "a palette name that does not fit");
    CHECK(grp_palette_name("pics/", name, sizeof name, NULL, &error) == GRP_NO_PALETTE_NAME, "a folder's name");

    /* Damaged data and a target too small, with their offsets. */
    for (size_t k = 0; k < sizeof kDamaged / sizeof kDamaged[0]; ++k) {
        unsigned char cell[8];
        /* This overwrites info; the sample's size lives on in w and h. */
        const int m = grp_measure((const uint8_t*)kDamaged[k].bytes, kDamaged[k].size, &info, &error);
        CHECK(m == kDamaged[k].status && error.offset == kDamaged[k].offset,
              "damaged case %zu: measure gave %d at %llu, not %d at %llu", k, m, (unsigned long long)error.offset,
              kDamaged[k].status, (unsigned long long)kDamaged[k].offset);
        const int d = grp_decode((const uint8_t*)kDamaged[k].bytes, kDamaged[k].size, cell, sizeof cell, 8, 1, 8, 0,
                                 &info, &error);
        CHECK(d == kDamaged[k].status, "damaged case %zu: decode gave %d", k, d);
    }
    /* The stride and buffer stay large enough, so the target's width of 159 is the only thing
       wrong. */
    CHECK(grp_decode(grp, grpSize, topDown, size, w - 1, h, stride, 0, NULL, &error) == GRP_TOO_LARGE,
          "a picture wider than the target: %d", error.status);
    /* The last row ends (h - 1) * stride + w bytes in; one byte less is too short. */
    CHECK(grp_decode(grp, grpSize, topDown, (size_t)(h - 1) * stride + (size_t)w - 1, w, h, stride, 0, NULL, &error) ==
              GRP_BAD_ARGUMENT,
          "rows beyond the buffer: %d", error.status);
    {
        char text[200];
        const grp_error e = {GRP_ONE_PIXEL_RUN, 12, 0, 0};
        grp_describe(&e, text, sizeof text);
        CHECK(strstr(text, "count byte 0x81") != NULL && strstr(text, "byte offset 12") != NULL, "described: %s", text);
    }

    /* The safe save: the sample's pair again, then refusals that leave it. */
    char* image = Join(argv[2], "pair.GRP");
    char* palette = Join(argv[2], "pair.pal");
    /* A pair left by an earlier run would make the first save decline, since it does not allow
       replacing a palette. */
    remove(image);
    remove(palette);
    CHECK(grp_save_pair(image, topDown, size, w, h, stride, 0, rgb, GRP_PALETTE_ENTRIES, 0, &error) == GRP_OK,
          "save_pair: %d (fault %d, errno %d)", error.status, error.fault, error.os_error);
    CHECK(SameFile(image, grp, grpSize) && SameFile(palette, pal, palSize), "the saved pair is not the sample's");
    /* Rows as a DIB keeps them (bottom-up, 4-byte stride) are saved as they lie. */
    {
        char* dibImage = Join(argv[2], "dib.GRP");
        char* dibPalette = Join(argv[2], "dib.pal");
        CHECK(grp_save_pair(dibImage, bottomUp, dib * (size_t)h, w, h, dib, 1, rgb, GRP_PALETTE_ENTRIES, 0, &error) ==
                      GRP_OK &&
                  SameFile(dibImage, grp, grpSize) && SameFile(dibPalette, pal, palSize),
              "the pair saved from bottom-up rows is not the sample's: %d", error.status);
        free(dibImage);
        free(dibPalette);
    }
    CHECK(grp_save_pair(image, topDown, size, w, h, stride, 0, rgb, GRP_PALETTE_ENTRIES, 0, &error) == GRP_DECLINED &&
              error.os_error == EEXIST,
          "an existing palette without replace_palette: %d", error.status);
    /* Row 3, column 5 lies at byte 3 * 167 + 5 = 506 of the buffer, but the expected offset counts
       pixels without the padding: 3 * 160 + 5 = 485. From here on topDown no longer holds the
       sample. */
    topDown[3 * stride + 5] = 200;
    /* Replacing is allowed here, so the existing palette cannot be the reason for the refusal. */
    CHECK(grp_save_pair(image, topDown, size, w, h, stride, 0, rgb, GRP_PALETTE_ENTRIES, 1, &error) ==
                  GRP_PIXEL_RANGE &&
              error.offset == (uint64_t)(3 * w + 5),
          "index 200: %d at %llu", error.status, (unsigned long long)error.offset);
    CHECK(grp_encode(topDown, size, w, h, stride, 0, out, bound, &written, &error) == GRP_PIXEL_RANGE &&
              error.offset == (uint64_t)(3 * w + 5) && written == 0,
          "encode of index 200: %d", error.status);
    CHECK(SameFile(image, grp, grpSize) && SameFile(palette, pal, palSize), "a refused save changed the pair");
    {
        char* link = Join(argv[2], "link.GRP");
        remove(link);
        CHECK(symlink(image, link) == 0, "symlink");
        /* Uses the bottom-up rows, which are still intact, and allows replacing, so that the link
           is what gets refused. */
        CHECK(grp_save_pair(link, bottomUp, dib * (size_t)h, w, h, dib, 1, rgb, 128, 1, &error) == GRP_IMAGE_FAILED &&
                  error.fault == GRP_FAULT_LINK,
              "a link in the image's place: %d fault %d", error.status, error.fault);
        /* Removes the link itself, not the image it points to. */
        remove(link);
        free(link);
    }

    free(image);
    free(palette);
    free(out);
    free(bottomUp);
    free(topDown);
    free(pal);
    free(grp);
    free(palPath);
    free(grpPath);
    printf("libgrp %s: %s\n", grp_version(), failures == 0 ? "all checks passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}

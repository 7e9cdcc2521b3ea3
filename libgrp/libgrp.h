/* libgrp: GRP image files and their palette files, from C.
 *
 * A GRP file holds a picture's palette indices (0..127), run-length encoded
 * row by row from the top, with no header: width and height come from the
 * data itself. Its colours travel in a palette file of 256 bytes beside it
 * (the same name with the extension ".pal"): 128 words of 5 bits a channel.
 *
 * Every function returns a grp_status (GRP_OK is 0) and, when `error` is not
 * NULL, fills it with the status, the byte offset of a fault in GRP data (or
 * the pixel where a picture was refused) and the operating system's errno
 * for a file. Nothing is thrown, nothing is kept between calls, and no
 * function reads or writes outside the memory it is handed with its size.
 * Pixels are one byte each in rows of `width` bytes `stride` bytes apart;
 * with `bottom_up` the first row in memory is the bottom row of the picture
 * (as in a Windows DIB), otherwise the top row. File names are byte strings
 * as the operating system takes them (UTF-8 on Linux).
 */
#ifndef LIBGRP_H
#define LIBGRP_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define GRP_API __attribute__((visibility("default")))
#else
#define GRP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define GRP_PALETTE_ENTRIES 128    /* colours of a palette file: indices 0..127 */
#define GRP_PALETTE_FILE_BYTES 256 /* the size of every palette file */
#define GRP_MAX_PIXEL_INDEX 127    /* the largest index a GRP file holds */

typedef enum grp_status {
    GRP_OK = 0,
    /* GRP data that does not follow the format; `offset` is where. */
    GRP_MISSING_PICTURE_END = 1, /* the data ends inside a row or before the picture end */
    GRP_TRAILING_BYTES = 2,      /* bytes after the picture end */
    GRP_COUNT_WITHOUT_VALUE = 3, /* a count byte at the start of a row */
    GRP_COUNT_AFTER_COUNT = 4,   /* a count byte right after another count byte */
    GRP_ZERO_LENGTH_RUN = 5,     /* count byte 0x80 */
    GRP_ONE_PIXEL_RUN = 6,       /* count byte 0x81 */
    GRP_ROW_WIDTH_MISMATCH = 7,  /* a row of another width than the first */
    GRP_TOO_LARGE = 8,           /* larger than a reader takes, or than the caller's rows */
    GRP_OUT_OF_MEMORY = 9,
    /* The caller's request. */
    GRP_BAD_ARGUMENT = 20,       /* a NULL pointer, a negative size, rows that overlap or overrun the buffer */
    GRP_BUFFER_TOO_SMALL = 21,   /* the output buffer is shorter than the result */
    GRP_PIXEL_RANGE = 22,        /* a pixel index above 127; `offset` is the pixel (row * width + column, top row 0) */
    GRP_BAD_PALETTE_FILE = 23,   /* palette data that is not 256 bytes */
    GRP_NO_PALETTE_NAME = 24,    /* no palette file name can be made from this image name */
    /* The save of a pair; `os_error` and `fault` say more. */
    GRP_DECLINED = 30,           /* the palette file exists and replace_palette was 0: nothing written */
    GRP_PALETTE_FAILED = 31,     /* the palette file cannot be written: the old pair is as it was */
    GRP_IMAGE_FAILED = 32,       /* the image file cannot be written: the old pair is as it was */
    GRP_UNDO_FAILED = 33         /* the new image could not be put in place nor the old palette back */
} grp_status;

/* Where a save failed (grp_error.fault). */
typedef enum grp_save_fault {
    GRP_FAULT_NONE = 0,
    GRP_FAULT_PICTURE = 1,          /* not a picture the save takes */
    GRP_FAULT_BEYOND_READER = 2,    /* larger than a GRP reader takes */
    GRP_FAULT_PIXEL_RANGE = 3,      /* a pixel index above 127 */
    GRP_FAULT_NO_PALETTE_NAME = 4,  /* no palette name can be made (no file name, or too long) */
    GRP_FAULT_OWN_PALETTE = 5,      /* the image's name is its own palette name */
    GRP_FAULT_NOT_REGULAR_FILE = 6, /* a folder, device or pipe in a file's place */
    GRP_FAULT_LINK = 7,             /* a symbolic link in a file's place (never followed) */
    GRP_FAULT_DEVICE_NAME = 8,      /* a Windows device name */
    GRP_FAULT_BUSY = 9,             /* another save of the pair held its lock too long */
    GRP_FAULT_NOT_REPLACEABLE = 10, /* read-only */
    GRP_FAULT_CREATE = 11,          /* a temporary cannot be created beside the file */
    GRP_FAULT_WRITE = 12,           /* writing, flushing or closing a temporary failed */
    GRP_FAULT_PUT_IN_PLACE = 13,    /* a temporary cannot be put in the file's place */
    GRP_FAULT_NAME_TOO_LONG = 14,   /* a name longer than the file system holds */
    GRP_FAULT_LOCK_FILE = 15,       /* the pair's lock file is a link, not a regular file, another user's, ... */
    GRP_FAULT_UNPROVEN = 16,        /* a file named as an interrupted save's that its lock file does not prove */
    GRP_FAULT_NAMES_FOLDED = 17     /* the file system gives the image and its palette one file */
} grp_save_fault;

typedef struct grp_error {
    int status;      /* a grp_status */
    uint64_t offset; /* GRP data: the fault's byte offset; GRP_PIXEL_RANGE: the pixel */
    int os_error;    /* errno of a file failure, 0 if none */
    int fault;       /* a grp_save_fault */
} grp_error;

typedef struct grp_info {
    int64_t width;    /* pixels per row */
    int64_t height;   /* rows */
    int64_t runs;     /* run tokens in the data */
    int64_t literals; /* literal tokens in the data */
} grp_info;

/* The library's version, "MAJOR.MINOR". */
GRP_API const char* grp_version(void);

/* Plain words for a status ("count byte after another count byte"). */
GRP_API const char* grp_status_text(int status);

/* The words for `error` ("cannot write: No space left on device", "count byte
 * 0x81: a single pixel is always a literal at byte offset 12") into `text`,
 * cut to `size` bytes with its terminator. The length of the whole text. */
GRP_API size_t grp_describe(const grp_error* error, char* text, size_t size);

/* Checks GRP data and gives its size, with no pixel stored. */
GRP_API grp_status grp_measure(const uint8_t* data, size_t size, grp_info* info, grp_error* error);

/* Decodes GRP data into `height` rows of `width` bytes at `pixels` (a buffer
 * of `pixels_size` bytes), `stride` bytes apart. The picture must fit: a
 * wider row or one row more is GRP_TOO_LARGE (at the byte where it shows);
 * a narrower or shorter picture fills the left of the top rows, as `info`
 * tells. Only the pixels of each row are written, never the bytes between
 * rows; after a failure some rows may have been written. */
GRP_API grp_status grp_decode(const uint8_t* data, size_t size, uint8_t* pixels, size_t pixels_size, int64_t width,
                              int64_t height, size_t stride, int bottom_up, grp_info* info, grp_error* error);

/* The most bytes grp_encode writes for a picture of this size (one a pixel,
 * one a row, one more), or 0 when the size is beyond what a reader takes. */
GRP_API size_t grp_encode_bound(int64_t width, int64_t height);

/* Encodes a picture into `out` (`out_size` bytes); `written` gets the
 * length. Every pixel must be at most 127 (else GRP_PIXEL_RANGE and its
 * position); nothing is written into `out` after a refusal. */
GRP_API grp_status grp_encode(const uint8_t* pixels, size_t pixels_size, int64_t width, int64_t height, size_t stride,
                              int bottom_up, uint8_t* out, size_t out_size, size_t* written, grp_error* error);

/* Reads a palette file's 256 bytes into 128 colours, red, green, blue a
 * colour (384 bytes); each 5-bit channel widened to 8 bits as (v << 3) |
 * (v >> 2), as grp decode shows it. */
GRP_API grp_status grp_read_palette(const uint8_t* data, size_t size, uint8_t rgb[3 * GRP_PALETTE_ENTRIES],
                                    grp_error* error);

/* The 256 bytes of a palette file for `colours` colours (red, green, blue
 * each); entries 128 and on are not read, those missing are black. */
GRP_API grp_status grp_write_palette(const uint8_t* rgb, size_t colours, uint8_t out[GRP_PALETTE_FILE_BYTES],
                                     grp_error* error);

/* The colours shown for a GRP picture without its palette file: a grey ramp
 * from black (index 0) to white (127), red, green, blue a colour. */
GRP_API void grp_grey_ramp(uint8_t rgb[3 * GRP_PALETTE_ENTRIES]);

/* The palette file's name for an image file name (title.GRP gives title.pal)
 * into `name` (`size` bytes with its terminator); `length` (may be NULL)
 * gets its length. GRP_BUFFER_TOO_SMALL when it does not fit. */
GRP_API grp_status grp_palette_name(const char* image_name, char* name, size_t size, size_t* length,
                                    grp_error* error);

/* Saves a picture as the image file `image_name` and its palette file beside
 * it, from `colours` colours (red, green, blue each). Everything is checked
 * before a file is touched; both files are written completely before either
 * replaces an old one, one save of a pair at a time; after any failure the
 * old pair is as it was. An existing palette file is replaced only when
 * `replace_palette` is not 0 (else GRP_DECLINED). Links are not followed. */
GRP_API grp_status grp_save_pair(const char* image_name, const uint8_t* pixels, size_t pixels_size, int64_t width,
                                 int64_t height, size_t stride, int bottom_up, const uint8_t* rgb, size_t colours,
                                 int replace_palette, grp_error* error);

#ifdef __cplusplus
}
#endif

#endif /* LIBGRP_H */

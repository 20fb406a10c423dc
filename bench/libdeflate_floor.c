/* The least any tool must do to check or repair a map file with
 * libdeflate: read the whole file into memory, decompress it into a buffer
 * of the trailer's size and, given a second path, compress that buffer at
 * level 6 and write it there. With --each, every file named in turn, in one
 * process, as a scan of many maps takes them: a gzip file is read and
 * decompressed, any other (an uncompressed map) only read, since it needs
 * nothing more before it is judged.
 *   libdeflate_floor MAP [OUT]
 *   libdeflate_floor --each FILE... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libdeflate.h>

/* The file's bytes in a buffer of the caller's, or NULL. */
static unsigned char* readWhole(const char* path, size_t* length) {
    FILE* in = fopen(path, "rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0) {
        return NULL;
    }
    const long end = ftell(in);
    unsigned char* file = malloc(end > 0 ? (size_t)end : 1);
    if (end < 0 || file == NULL || fseek(in, 0, SEEK_SET) != 0 || fread(file, 1, (size_t)end, in) != (size_t)end) {
        return NULL;
    }
    fclose(in);
    *length = (size_t)end;
    return file;
}

/* The decompressed image of a gzip file, in a buffer of the trailer's size,
 * or NULL. */
static unsigned char* inflate(struct libdeflate_decompressor* decompressor, const unsigned char* file, size_t length,
                              size_t* size) {
    if (length < 18) {
        return NULL;
    }
    const unsigned char* tail = file + length - 4;
    *size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | ((size_t)tail[3] << 24);
    unsigned char* image = malloc(*size > 0 ? *size : 1);
    if (image == NULL || libdeflate_gzip_decompress(decompressor, file, length, image, *size, NULL) != LIBDEFLATE_SUCCESS) {
        return NULL;
    }
    return image;
}

static int each(int count, char** paths) {
    struct libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (int i = 0; i < count; ++i) {
        size_t length = 0;
        size_t size = 0;
        unsigned char* file = readWhole(paths[i], &length);
        if (file == NULL) {
            return 2;
        }
        if (length >= 2 && file[0] == 0x1f && file[1] == 0x8b) {
            unsigned char* image = inflate(decompressor, file, length, &size);
            if (image == NULL) {
                return 1;
            }
            free(image);
        }
        free(file);
    }
    libdeflate_free_decompressor(decompressor);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: libdeflate_floor MAP [OUT]\n       libdeflate_floor --each FILE...\n");
        return 2;
    }
    if (strcmp(argv[1], "--each") == 0) {
        return each(argc - 2, argv + 2);
    }
    size_t length = 0;
    size_t size = 0;
    unsigned char* file = readWhole(argv[1], &length);
    if (file == NULL) {
        return 2;
    }
    struct libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    unsigned char* image = decompressor == NULL ? NULL : inflate(decompressor, file, length, &size);
    if (image == NULL) {
        return 1;
    }
    libdeflate_free_decompressor(decompressor);
    if (argc > 2) {
        struct libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
        const size_t bound = compressor == NULL ? 0 : libdeflate_gzip_compress_bound(compressor, size);
        unsigned char* packed = malloc(bound > 0 ? bound : 1);
        const size_t packedSize = packed == NULL ? 0 : libdeflate_gzip_compress(compressor, image, size, packed, bound);
        FILE* out = fopen(argv[2], "wb");
        if (packedSize == 0 || out == NULL || fwrite(packed, 1, packedSize, out) != packedSize || fclose(out) != 0) {
            return 1;
        }
        libdeflate_free_compressor(compressor);
        free(packed);
    }
    free(image);
    free(file);
    return 0;
}

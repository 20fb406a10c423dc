/* The least any tool must do to check or repair a map file with
 * libdeflate: read the whole file into memory, decompress it into a buffer
 * of the trailer's size and, given a second path, compress that buffer at
 * level 6 and write it there.
 *   libdeflate_floor MAP [OUT] */
#include <stdio.h>
#include <stdlib.h>

#include <libdeflate.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: libdeflate_floor MAP [OUT]\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0) {
        return 2;
    }
    const long length = ftell(in);
    unsigned char* file = malloc(length > 0 ? (size_t)length : 1);
    if (length < 18 || file == NULL || fseek(in, 0, SEEK_SET) != 0 || fread(file, 1, (size_t)length, in) != (size_t)length) {
        return 2;
    }
    fclose(in);
    const unsigned char* tail = file + length - 4;
    const size_t size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | ((size_t)tail[3] << 24);
    unsigned char* image = malloc(size > 0 ? size : 1);
    struct libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (image == NULL || decompressor == NULL ||
        libdeflate_gzip_decompress(decompressor, file, (size_t)length, image, size, NULL) != LIBDEFLATE_SUCCESS) {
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

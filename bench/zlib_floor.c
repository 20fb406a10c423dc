/* The least any tool must do to check or repair a map file with zlib:
 * read the trailer's size, decompress the whole file with one gzread into a
 * buffer of that size and, given a second path, compress the buffer into it
 * at the default level.
 *   zlib_floor MAP [OUT] */
#include <stdio.h>
#include <stdlib.h>

#include <zlib.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: zlib_floor MAP [OUT]\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    unsigned char tail[4];
    if (file == NULL || fseek(file, -4, SEEK_END) != 0 || fread(tail, 1, 4, file) != 4) {
        return 2;
    }
    fclose(file);
    const unsigned size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | ((unsigned)tail[3] << 24);
    unsigned char* image = malloc(size);
    gzFile in = gzopen(argv[1], "rb");
    if (image == NULL || in == NULL || gzread(in, image, size) != (int)size) {
        return 1;
    }
    gzclose(in);
    if (argc > 2) {
        gzFile out = gzopen(argv[2], "wb");
        if (out == NULL || gzwrite(out, image, size) != (int)size || gzclose(out) != Z_OK) {
            return 1;
        }
    }
    free(image);
    return 0;
}

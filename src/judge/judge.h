#pragma once

// The deciding that every front end shares: what a map file's bytes are,
// and the repaired file of a bugged one. It works on bytes in memory, with
// the container's gzip work and the map layout, and never opens a file; a
// front end reads the file, says what was found and writes the result.

#include <cstdint>
#include <optional>
#include <span>

#include "container/map_file.h"

namespace mapscripts {

enum class Finding {
    NotBugged,
    Bugged,
    NotGzip,
    NotFallout2Map,
    // The compressed data are truncated or corrupt, or the map's fields
    // lead outside the image.
    Damaged,
    // The image, or the memory to decompress it, cannot be had.
    OutOfMemory,
};

struct Judgement {
    Finding finding;
    // The decompressed map; empty when none was had.
    MapImage image;
    // Where the script section starts, once the map is located: the report
    // and the page's picture walk from here, even through a damaged section.
    std::optional<std::int64_t> sectionStart;
    // The counted blocks whose trailer is wrong and the stray unused
    // blocks, as far as the section's walk went.
    std::int64_t wrongBlocks = 0;
    std::int64_t strayBlocks = 0;
};

// Decompresses a map file's bytes and judges its script section.
[[nodiscard]] Judgement judgeMapFile(std::span<const std::uint8_t> file);

// Judges a map image as the game reads it, out of whatever file held it.
[[nodiscard]] Judgement judgeMapImage(MapImage image);
// The same for bytes that stay the caller's: the judgement holds no image.
[[nodiscard]] Judgement judgeImageInPlace(std::span<const std::uint8_t> image);

// The repaired image of a bugged map: the section's trailers corrected and
// its unused blocks dropped, every other byte as it was. The repair is made
// in the judged image itself, which a copy of a large map would double, so
// the judgement is taken. Nothing when it is not the judgement of a bugged
// map.
[[nodiscard]] std::optional<MapImage> repairMapImage(Judgement bugged);

// The repaired map file of a bugged map: its image repaired as above and
// compressed as every rewritten map is. Nothing when it is not the
// judgement of a bugged map, or when the memory for the new file cannot be
// had.
[[nodiscard]] std::optional<FileBytes> buildRepairedFile(Judgement bugged);

// The forms in which the game reads a map file. `mapscripts` takes the
// first alone; the scan and the page take all three.
enum class StorageForm {
    // gzip with the template header (1f 8b 08 00 00 00 00 00 00 03).
    MapGzip,
    // gzip with any other header that a gzip reader takes: another level or
    // system byte, a name, a time, an extra field, a comment, a header CRC.
    OtherGzip,
    // The map image itself, its first word the version 20.
    Uncompressed,
};

// Whether a file beginning with `firstBytes` (its first 10 bytes, or all of
// a shorter file) may be a stored map in any form. A file refused here is
// not read further: it is NotGzip whatever follows.
[[nodiscard]] bool mayBeStoredMap(std::span<const std::uint8_t> firstBytes);

// What a file's two ends already decide, before the rest is read: `head`
// is its first bytes (its first 10, or all of a shorter file), `tail` its
// last kClaimedSizeLength (or all of a shorter file). A file in none of
// the forms is NotGzip, whatever its size; a gzip file whose trailer
// claims more than the file could yield, and an uncompressed one larger
// than a gzip trailer could claim, are Damaged. Nothing refused for a file
// that only its whole bytes can tell; `form` is the one it would be judged
// in.
struct Screening {
    std::optional<Finding> refused;
    StorageForm form;
};
[[nodiscard]] Screening screenStoredFile(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                                         std::uint64_t fileSize);

struct StoredJudgement {
    Judgement judgement;
    // For a file in none of the forms (NotGzip), MapGzip: the form that
    // `mapscripts` asks for.
    StorageForm form;
};

// Judges a file's bytes in whatever form it is stored: a gzip file by its
// decompressed map, an uncompressed one as its gzip copy would be judged.
// It is screened as above first: a file in none of the forms, an
// uncompressed one whose first word is not 20 among them, is NotGzip; a
// gzip file of another header that does not decompress is Damaged. The bytes stay the caller's: an uncompressed map
// is copied into the judgement's image.
[[nodiscard]] StoredJudgement judgeStoredFile(std::span<const std::uint8_t> file);

// The same without the copy, for a front end that keeps the file's bytes
// as long as the judgement, as the scan keeps them to write the file back:
// an uncompressed map's judgement holds no image, and the file's bytes are
// the image judged.
[[nodiscard]] StoredJudgement judgeStoredFileInPlace(std::span<const std::uint8_t> file);

// The repaired file, in the form the map was stored in: for MapGzip and
// OtherGzip exactly what `mapscripts f` writes for the template-header copy
// (buildRepairedFile), for Uncompressed the repaired image. `file` is the
// file that was judged, needed only for an uncompressed map judged in
// place, which is repaired from it into a buffer of its own. Nothing when
// it is not the judgement of a bugged map, or when memory fails.
[[nodiscard]] std::optional<FileBytes> buildRepairedStoredFile(StoredJudgement bugged,
                                                               std::span<const std::uint8_t> file = {});

}  // namespace mapscripts

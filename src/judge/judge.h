#pragma once

// The deciding that every front end shares, through one door: a stored map
// file judged (judgeStoredFile), then, for a bugged one, its repaired file
// built from that judgement alone (buildRepairedStoredFile). It works on
// bytes in memory, with the container's gzip work and the map layout, and
// never opens a file; a front end reads the file, says what was found and
// writes the result.

#include <cstdint>
#include <optional>
#include <span>

#include "container/gzip_codec.h"

namespace mapscripts {

enum class Finding {
    NotBugged,
    Bugged,
    NotGzip,
    NotFallout2Map,
    // A Git LFS pointer text where the map should be: the repository was
    // checked out without its LFS objects.
    LfsPointer,
    // The compressed data are truncated or corrupt, or the map's fields
    // lead outside the image.
    Damaged,
    // The image, or the memory to decompress it, cannot be had.
    OutOfMemory,
};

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

struct Judgement {
    Finding finding = Finding::NotGzip;
    // The form the file is stored in; MapGzip, the form `mapscripts` asks
    // for, when it is in none (NotGzip).
    StorageForm form = StorageForm::MapGzip;
    // The file's bytes exactly as judged: what a rewrite must find still in
    // place, and, for an uncompressed map, the image itself.
    FileBytes file;
    // A gzip file's decompressed map; empty when none was had, and for an
    // uncompressed map, whose file is its image.
    MapImage decompressed;
    // Where the script section starts, once the map is located: the report
    // and the page's picture walk from here, even through a damaged section.
    std::optional<std::int64_t> sectionStart;
    // The counted blocks whose trailer is wrong and the stray unused
    // blocks, as far as the section's walk went.
    std::int64_t wrongBlocks = 0;
    std::int64_t strayBlocks = 0;
    // For a map whose image was had and found damaged: the offset in the
    // image of what could not be read, a word or block that runs off its
    // end, or a count whose blocks it cannot hold; 0 for a header too short
    // to locate the section.
    std::optional<std::int64_t> damagedAt;

    // The map image that was judged.
    [[nodiscard]] std::span<const std::uint8_t> image() const {
        return form == StorageForm::Uncompressed ? file.view() : decompressed.view();
    }
};

// Judges a file's bytes in whatever form it is stored, and keeps them: a
// gzip file by its decompressed map, an uncompressed one where it lies, as
// its gzip copy would be judged. It is screened as screenStoredFile says
// first: a file in none of the forms, an uncompressed one whose first word
// is neither 19 nor 20 among them, is NotGzip (an uncompressed version 19
// is NotFallout2Map, as its gzip copy); a gzip file of another header that
// does not decompress is Damaged. A Git LFS pointer is LfsPointer.
[[nodiscard]] Judgement judgeStoredFile(FileBytes file);

// The form a judged file was stored in; nothing for a file in none (NotGzip,
// LfsPointer).
[[nodiscard]] std::optional<StorageForm> storedFormOf(const Judgement& judgement);

// The repaired file of a bugged map, in the form it was stored in: for
// MapGzip and OtherGzip exactly what `mapscripts f` writes for the
// template-header copy, its image compressed at level 6 under the template;
// for Uncompressed the repaired image. A decompressed image is repaired
// where it lies, since a copy of a large map would double it: afterwards
// the judgement holds the file's bytes still, but no image to judge.
// Nothing when it is not the judgement of a bugged map, or when the memory
// for the new file cannot be had.
//
// A front end that writes the repair over the map needs the file's bytes
// as judged, to find them still in place (Kept); one that only hands the
// repair on (the page) lets an uncompressed map, whose file is its image,
// be repaired where it lies too, and a gzip map's file given back before
// its new file is made (Consumed), so that a large map is not held twice:
// afterwards the judgement holds no file.
enum class JudgedFile { Kept, Consumed };
[[nodiscard]] std::optional<FileBytes> buildRepairedStoredFile(Judgement& bugged,
                                                               JudgedFile judged = JudgedFile::Kept);

// Whether `repair`, a new file found beside a map that begins with
// `mapHead`, is what buildRepairedStoredFile writes for such a map: a map
// judged not bugged, gzip under the map header for a gzip map, the image
// itself for an uncompressed one. The container's RepairTest.
[[nodiscard]] bool judgesAsRepairOf(std::span<const std::uint8_t> repair, std::span<const std::uint8_t> mapHead);

// The storage rule for a front end that reads a file: whether a file
// beginning with `firstBytes` (its first 10 bytes, or all of a shorter
// file) may be a stored map in any form, or a Git LFS pointer in a map's
// place. A file refused here is not read further: it is NotGzip whatever
// follows.
[[nodiscard]] bool mayBeStoredMap(std::span<const std::uint8_t> firstBytes);

// What a file's two ends already decide, before the rest is read: `head`
// is its first bytes (its first 10, or all of a shorter file), `tail` its
// last kClaimedSizeLength (or all of a shorter file). A file in none of
// the forms is NotGzip, whatever its size, as is a text that begins as a
// Git LFS pointer does but is larger than a pointer may be; a gzip file
// whose trailer claims more than the file could yield, and an uncompressed
// one larger than a gzip trailer could claim, are Damaged. Nothing refused for a file
// that only its whole bytes can tell; `form` is the one it would be judged
// in.
struct Screening {
    std::optional<Finding> refused;
    StorageForm form;
};
[[nodiscard]] Screening screenStoredFile(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                                         std::uint64_t fileSize);

}  // namespace mapscripts

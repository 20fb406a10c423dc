// Any bytes as the image of a map, stored in each form the scan and the
// page take (uncompressed, gzip under the map header, gzip under other
// headers), and as a file of whatever they are, through the judge's one
// door. Each form of the same image must be judged alike; the repair of a
// bugged one must be judged not bugged, keep its form, and for gzip be
// byte for byte what `mapscripts f` writes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "container/map_file.h"
#include "judge/judge.h"

namespace {

using mapscripts::Finding;
using mapscripts::Judgement;
using mapscripts::StorageForm;
using Bytes = std::vector<std::uint8_t>;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

Judgement judge(std::span<const std::uint8_t> file) {
    mapscripts::FileBytes bytes{mapscripts::allocateBytes(file.size()), file.size()};
    require(bytes.bytes != nullptr, "memory for the file");
    std::copy(file.begin(), file.end(), bytes.bytes.get());
    return mapscripts::judgeStoredFile(std::move(bytes));
}

Bytes bytesOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The tool's gzip file of an image under another header that a gzip reader
// takes: a time and a system byte of `variant`'s, and a name, a comment, an
// extra field or another level byte. The deflate data and trailer stay.
Bytes underAnotherHeader(const Bytes& mapFile, std::uint8_t variant) {
    Bytes file = mapFile;
    file[4] = variant;  // a time
    file[9] = static_cast<std::uint8_t>(variant % 14);
    Bytes optional;
    switch (variant % 4) {
        case 0: file[3] = 0x08, optional = {'m', '.', 'm', 'a', 'p', 0}; break;
        case 1: file[3] = 0x10, optional = {'n', 'o', 't', 'e', 0}; break;
        case 2: file[3] = 0x04, optional = {3, 0, 'a', 'b', 'c'}; break;
        default: file[8] = 2; break;  // the level byte of the best compression
    }
    file.insert(file.begin() + 10, optional.begin(), optional.end());
    return file;
}

void requireAlike(const Judgement& a, const Judgement& b, const char* what) {
    require(a.finding == b.finding && a.sectionStart == b.sectionStart && a.wrongBlocks == b.wrongBlocks &&
                a.strayBlocks == b.strayBlocks && a.damagedAt == b.damagedAt,
            what);
}

// A repair through the door, judged again in its form.
std::optional<Bytes> repairOf(Judgement& judgement) {
    const StorageForm form = judgement.form;
    const Bytes judged = bytesOf(judgement.file.view());
    const std::optional<mapscripts::FileBytes> repaired = mapscripts::buildRepairedStoredFile(judgement);
    require(bytesOf(judgement.file.view()) == judged, "the file judged stays as it was read");
    if (!repaired) {
        return std::nullopt;
    }
    const Judgement again = judge(repaired->view());
    require(again.finding == Finding::NotBugged, "a repair is judged not bugged");
    require(again.form == (form == StorageForm::Uncompressed ? StorageForm::Uncompressed : StorageForm::MapGzip),
            "a repair keeps its form, a gzip one under the map header");
    return bytesOf(repaired->view());
}

// Images of gigabytes are the end-to-end tests' business; the limit keeps
// a run's memory bounded.
constexpr std::size_t kLargestImage = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kLargestImage) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data, size);
    // The bytes as a file of any form, or none.
    Judgement asFile = judge(input);
    if (asFile.finding == Finding::Bugged) {
        require(repairOf(asFile).has_value(), "a bugged file is repaired");
    }

    // The bytes as an image, stored in each form.
    const std::optional<mapscripts::FileBytes> compressed = mapscripts::compressMapFile(input);
    require(compressed.has_value(), "memory to compress");
    const Bytes mapGzip = bytesOf(compressed->view());
    const Bytes otherGzip = underAnotherHeader(mapGzip, size > 0 ? data[0] : 0);
    Judgement ofMapGzip = judge(mapGzip);
    Judgement ofOtherGzip = judge(otherGzip);
    require(ofMapGzip.form == StorageForm::MapGzip && ofOtherGzip.form == StorageForm::OtherGzip, "the gzip forms");
    requireAlike(ofMapGzip, ofOtherGzip, "a map is judged alike under any gzip header");
    require(bytesOf(ofMapGzip.image()) == bytesOf(input) && bytesOf(ofOtherGzip.image()) == bytesOf(input),
            "the image judged is the image stored");
    Judgement ofUncompressed = judge(input);
    if (ofUncompressed.form == StorageForm::Uncompressed) {
        requireAlike(ofUncompressed, ofMapGzip, "an uncompressed map is judged as its gzip copy");
        require(ofUncompressed.image().data() == ofUncompressed.file.view().data(),
                "an uncompressed map is judged where it lies");
    }
    if (ofMapGzip.finding != Finding::Bugged) {
        return 0;
    }
    const std::optional<Bytes> repairedMapGzip = repairOf(ofMapGzip);
    const std::optional<Bytes> repairedOtherGzip = repairOf(ofOtherGzip);
    require(repairedMapGzip && repairedOtherGzip, "a bugged map is repaired in each gzip form");
    require(*repairedOtherGzip == *repairedMapGzip, "a repaired gzip map is what mapscripts f writes");
    if (ofUncompressed.form == StorageForm::Uncompressed) {
        const std::optional<Bytes> repairedImage = repairOf(ofUncompressed);
        require(repairedImage.has_value(), "a bugged uncompressed map is repaired");
        const std::optional<mapscripts::FileBytes> recompressed = mapscripts::compressMapFile(*repairedImage);
        require(recompressed && bytesOf(recompressed->view()) == *repairedMapGzip,
                "an uncompressed repair is the image that mapscripts f writes");
    }
    return 0;
}

#include "judge/judge.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "map/check.h"
#include "map/header.h"
#include "map/repair.h"

namespace mapscripts {

namespace {

[[nodiscard]] Finding findingOf(LoadStatus status) {
    switch (status) {
        case LoadStatus::NotGzip: return Finding::NotGzip;
        case LoadStatus::OutOfMemory: return Finding::OutOfMemory;
        case LoadStatus::Loaded:
        case LoadStatus::Damaged: break;
    }
    return Finding::Damaged;
}

[[nodiscard]] bool beginsWithVersionWord(std::span<const std::uint8_t> bytes) {
    return beginsWithMapVersion(bytes.first(std::min<std::size_t>(bytes.size(), 4)));
}

// Git LFS keeps a pointer text in the repository where each tracked file
// lies, and a checkout without the LFS objects leaves the pointer in place
// of the map. Its first line names the pointer format; a pointer is
// smaller than 1024 bytes.
constexpr std::string_view kLfsPointerStart = "version https://git-lfs.github.com/spec/v1";
constexpr std::uint64_t kLfsPointerLimit = 1024;

// Whether `bytes`, the first of a file, agree with the pointer's first line
// as far as they go.
[[nodiscard]] bool beginsLikeLfsPointer(std::span<const std::uint8_t> bytes) {
    const std::size_t compared = std::min(bytes.size(), kLfsPointerStart.size());
    return compared > 0 && std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(compared),
                                      kLfsPointerStart.begin(), [](std::uint8_t byte, char c) {
                                          return byte == static_cast<unsigned char>(c);
                                      });
}

// Judges the map image as the game reads it, out of whatever file held it.
void judgeImage(Judgement& judgement) {
    const std::span<const std::uint8_t> image = judgement.image();
    judgement.finding = Finding::Damaged;
    if (!isFallout2Map(image)) {
        judgement.finding = Finding::NotFallout2Map;
        return;
    }
    judgement.sectionStart = locateScriptSection(image);
    if (!judgement.sectionStart) {
        judgement.damagedAt = 0;
        return;
    }
    const SectionCheck check = checkScriptSection(image, *judgement.sectionStart);
    judgement.wrongBlocks = check.wrongBlocks;
    judgement.strayBlocks = check.strayBlocks;
    switch (check.verdict) {
        case Verdict::NotBugged: judgement.finding = Finding::NotBugged; break;
        case Verdict::Bugged: judgement.finding = Finding::Bugged; break;
        case Verdict::Damaged: judgement.damagedAt = check.stoppedAt; break;
    }
}

void judgeDecompressed(Judgement& judgement, DecompressResult decompressed) {
    if (decompressed.status != LoadStatus::Loaded) {
        judgement.finding = findingOf(decompressed.status);
        return;
    }
    judgement.decompressed = std::move(decompressed.image);
    judgeImage(judgement);
}

// The repair is made in the image itself, at most as long as it was.
[[nodiscard]] std::optional<std::int64_t> repairInPlace(std::span<std::uint8_t> image, std::int64_t sectionStart) {
    return repairMap(image, sectionStart, image);
}

}  // namespace

bool judgesAsRepairOf(std::span<const std::uint8_t> repair, std::span<const std::uint8_t> mapHead) {
    FileBytes copy{allocateBytes(repair.size()), repair.size()};
    if (copy.bytes == nullptr) {
        return false;
    }
    std::copy(repair.begin(), repair.end(), copy.bytes.get());
    const Judgement judged = judgeStoredFile(std::move(copy));
    const StorageForm wanted = beginsWithGzipHeader(mapHead) ? StorageForm::MapGzip : StorageForm::Uncompressed;
    return judged.finding == Finding::NotBugged && judged.form == wanted;
}

bool mayBeStoredMap(std::span<const std::uint8_t> firstBytes) {
    return beginsWithGzipHeader(firstBytes) || beginsWithVersionWord(firstBytes) || beginsLikeLfsPointer(firstBytes);
}

Screening screenStoredFile(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                           std::uint64_t fileSize) {
    if (beginsWithGzipHeader(head)) {
        const std::optional<LoadStatus> refused = screenGzipFile(head, tail, fileSize);
        return {refused ? std::optional(findingOf(*refused)) : std::nullopt,
                beginsWithMapHeader(head) ? StorageForm::MapGzip : StorageForm::OtherGzip};
    }
    // Judged whole: a pointer is small.
    if (beginsLikeLfsPointer(head)) {
        return {fileSize < kLfsPointerLimit ? std::nullopt : std::optional(Finding::NotGzip), StorageForm::MapGzip};
    }
    // The game reads a map file that is no gzip file as it is.
    if (!beginsWithVersionWord(head)) {
        return {Finding::NotGzip, StorageForm::MapGzip};
    }
    // Its gzip copy's trailer could not hold a larger size: that copy, and so
    // the file, is damaged.
    if (fileSize > UINT32_MAX) {
        return {Finding::Damaged, StorageForm::Uncompressed};
    }
    return {std::nullopt, StorageForm::Uncompressed};
}

Judgement judgeStoredFile(FileBytes file) {
    Judgement judgement;
    judgement.file = std::move(file);
    const std::span<const std::uint8_t> bytes = judgement.file.view();
    const Screening screened = screenStoredFile(bytes.first(std::min(bytes.size(), GzipHeaderTemplate.size())),
                                                bytes.last(std::min(bytes.size(), kClaimedSizeLength)), bytes.size());
    judgement.form = screened.form;
    if (screened.refused) {
        judgement.finding = *screened.refused;
        return judgement;
    }
    if (beginsLikeLfsPointer(bytes.first(std::min(bytes.size(), GzipHeaderTemplate.size())))) {
        judgement.finding = bytes.size() >= kLfsPointerStart.size() && beginsLikeLfsPointer(bytes)
                                ? Finding::LfsPointer
                                : Finding::NotGzip;
        return judgement;
    }
    switch (screened.form) {
        case StorageForm::MapGzip: judgeDecompressed(judgement, decompressMapFile(bytes)); break;
        case StorageForm::OtherGzip: judgeDecompressed(judgement, decompressGzipFile(bytes)); break;
        case StorageForm::Uncompressed: judgeImage(judgement); break;
    }
    return judgement;
}

std::optional<StorageForm> storedFormOf(const Judgement& judgement) {
    const bool inNoForm = judgement.finding == Finding::NotGzip || judgement.finding == Finding::LfsPointer;
    return inNoForm ? std::nullopt : std::optional(judgement.form);
}

std::optional<FileBytes> buildRepairedStoredFile(Judgement& bugged, JudgedFile judged) {
    if (bugged.finding != Finding::Bugged) {
        return std::nullopt;
    }
    if (bugged.form != StorageForm::Uncompressed) {
        // The image is taken: once it holds the repair, it is no longer
        // the map that was judged.
        const MapImage image = std::exchange(bugged.decompressed, {});
        const std::optional<std::int64_t> repairedSize = repairInPlace({image.bytes.get(), image.size}, *bugged.sectionStart);
        if (!repairedSize) {
            return std::nullopt;
        }
        // The file's memory goes back before the new file's is asked for.
        if (judged == JudgedFile::Consumed) {
            bugged.file = {};
        }
        return compressMapFile(image.view().first(static_cast<std::size_t>(*repairedSize)));
    }
    if (judged == JudgedFile::Consumed) {
        FileBytes file = std::exchange(bugged.file, {});
        const std::optional<std::int64_t> repairedSize = repairInPlace({file.bytes.get(), file.size}, *bugged.sectionStart);
        if (!repairedSize) {
            return std::nullopt;
        }
        file.size = static_cast<std::size_t>(*repairedSize);
        return file;
    }
    // The file is the image, and stays what was judged: the repair goes into
    // a buffer of its own, at most as long.
    const std::span<const std::uint8_t> file = bugged.file.view();
    FileBytes repaired;
    repaired.bytes = allocateBytes(file.size());
    if (repaired.bytes == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> size = repairMap(file, *bugged.sectionStart, {repaired.bytes.get(), file.size()});
    if (!size) {
        return std::nullopt;
    }
    repaired.size = static_cast<std::size_t>(*size);
    return repaired;
}

}  // namespace mapscripts

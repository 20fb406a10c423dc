#include "judge/judge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
    return isFallout2Map(bytes.first(std::min<std::size_t>(bytes.size(), 4)));
}

[[nodiscard]] Judgement judgeDecompressed(DecompressResult decompressed) {
    if (decompressed.status != LoadStatus::Loaded) {
        return {findingOf(decompressed.status), {}, std::nullopt};
    }
    return judgeMapImage(std::move(decompressed.image));
}

}  // namespace

Judgement judgeMapFile(std::span<const std::uint8_t> file) {
    return judgeDecompressed(decompressMapFile(file));
}

Judgement judgeMapImage(MapImage image) {
    Judgement judgement = judgeImageInPlace(image.view());
    judgement.image = std::move(image);
    return judgement;
}

Judgement judgeImageInPlace(std::span<const std::uint8_t> bytes) {
    Judgement judgement{Finding::Damaged, {}, std::nullopt};
    if (!isFallout2Map(bytes)) {
        judgement.finding = Finding::NotFallout2Map;
        return judgement;
    }
    judgement.sectionStart = locateScriptSection(bytes);
    if (!judgement.sectionStart) {
        return judgement;
    }
    const SectionCheck check = checkScriptSection(bytes, *judgement.sectionStart);
    judgement.wrongBlocks = check.wrongBlocks;
    judgement.strayBlocks = check.strayBlocks;
    switch (check.verdict) {
        case Verdict::NotBugged: judgement.finding = Finding::NotBugged; break;
        case Verdict::Bugged: judgement.finding = Finding::Bugged; break;
        case Verdict::Damaged: break;
    }
    return judgement;
}

std::optional<MapImage> repairMapImage(Judgement bugged) {
    if (bugged.finding != Finding::Bugged) {
        return std::nullopt;
    }
    MapImage& image = bugged.image;
    const std::optional<std::int64_t> repairedSize =
        repairMap(image.view(), *bugged.sectionStart, {image.bytes.get(), image.size});
    if (!repairedSize) {
        return std::nullopt;
    }
    image.size = static_cast<std::uint32_t>(*repairedSize);
    return std::move(image);
}

std::optional<FileBytes> buildRepairedFile(Judgement bugged) {
    const std::optional<MapImage> repaired = repairMapImage(std::move(bugged));
    if (!repaired) {
        return std::nullopt;
    }
    return compressMapFile(repaired->view());
}

bool mayBeStoredMap(std::span<const std::uint8_t> firstBytes) {
    return beginsWithGzipHeader(firstBytes) || beginsWithVersionWord(firstBytes);
}

Screening screenStoredFile(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                           std::uint64_t fileSize) {
    if (beginsWithGzipHeader(head)) {
        const std::optional<LoadStatus> refused = screenGzipFile(head, tail, fileSize);
        return {refused ? std::optional(findingOf(*refused)) : std::nullopt,
                beginsWithMapHeader(head) ? StorageForm::MapGzip : StorageForm::OtherGzip};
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

namespace {

// An uncompressed map is judged where it lies, or in a copy that the
// judgement holds.
[[nodiscard]] StoredJudgement judgeStored(std::span<const std::uint8_t> file, bool inPlace) {
    const Screening screened =
        screenStoredFile(file.first(std::min(file.size(), GzipHeaderTemplate.size())),
                         file.last(std::min(file.size(), kClaimedSizeLength)), file.size());
    if (screened.refused) {
        return {{*screened.refused, {}, std::nullopt}, screened.form};
    }
    switch (screened.form) {
        case StorageForm::MapGzip: return {judgeMapFile(file), screened.form};
        case StorageForm::OtherGzip: return {judgeDecompressed(decompressGzipFile(file)), screened.form};
        case StorageForm::Uncompressed: break;
    }
    if (inPlace) {
        return {judgeImageInPlace(file), StorageForm::Uncompressed};
    }
    MapImage image;
    image.size = static_cast<std::uint32_t>(file.size());
    image.bytes = allocateBytes(file.size());
    if (image.bytes == nullptr) {
        return {{Finding::OutOfMemory, {}, std::nullopt}, StorageForm::Uncompressed};
    }
    std::memcpy(image.bytes.get(), file.data(), file.size());
    return {judgeMapImage(std::move(image)), StorageForm::Uncompressed};
}

}  // namespace

StoredJudgement judgeStoredFile(std::span<const std::uint8_t> file) { return judgeStored(file, false); }

StoredJudgement judgeStoredFileInPlace(std::span<const std::uint8_t> file) { return judgeStored(file, true); }

std::optional<FileBytes> buildRepairedStoredFile(StoredJudgement bugged, std::span<const std::uint8_t> file) {
    if (bugged.form != StorageForm::Uncompressed) {
        return buildRepairedFile(std::move(bugged.judgement));
    }
    const Judgement& judgement = bugged.judgement;
    if (judgement.image.bytes != nullptr) {
        std::optional<MapImage> repaired = repairMapImage(std::move(bugged.judgement));
        if (!repaired) {
            return std::nullopt;
        }
        return FileBytes{std::move(repaired->bytes), repaired->size};
    }
    // Judged in place: the repair is made from the file's bytes into a
    // buffer of its own, at most as long.
    if (judgement.finding != Finding::Bugged) {
        return std::nullopt;
    }
    FileBytes repaired;
    repaired.bytes = allocateBytes(file.size());
    if (repaired.bytes == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> size = repairMap(file, *judgement.sectionStart, {repaired.bytes.get(), file.size()});
    if (!size) {
        return std::nullopt;
    }
    repaired.size = static_cast<std::size_t>(*size);
    return repaired;
}

}  // namespace mapscripts

#include "judge/judge.h"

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
        case LoadStatus::CannotOpen:
        case LoadStatus::Damaged: break;
    }
    return Finding::Damaged;
}

// The corrected section of a bugged map and where it lies in the image.
struct RepairedSection {
    ByteBuffer bytes;
    std::int64_t length;
    std::int64_t start;
    std::int64_t end;
};

[[nodiscard]] std::optional<RepairedSection> repairSection(const Judgement& bugged) {
    const ImageBytes image = bugged.image.view();
    std::int64_t end = *bugged.sectionStart;
    if (checkScriptSection(image, end) != Verdict::Bugged) {
        return std::nullopt;
    }
    ByteBuffer bytes = allocateBytes(image.size());
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> length =
        repairScriptSection(image, *bugged.sectionStart, {bytes.get(), image.size()});
    if (!length) {
        return std::nullopt;
    }
    return RepairedSection{std::move(bytes), *length, *bugged.sectionStart, end};
}

}  // namespace

Judgement judgeMapFile(std::span<const std::uint8_t> file) {
    DecompressResult decompressed = decompressMapFile(file);
    if (decompressed.status != LoadStatus::Loaded) {
        return {findingOf(decompressed.status), {}, std::nullopt};
    }
    return judgeMapImage(std::move(decompressed.image));
}

Judgement judgeMapImage(MapImage image) {
    Judgement judgement{Finding::Damaged, std::move(image), std::nullopt};
    const ImageBytes bytes = judgement.image.view();
    if (!isFallout2Map(bytes)) {
        judgement.finding = Finding::NotFallout2Map;
        return judgement;
    }
    judgement.sectionStart = locateScriptSection(bytes);
    if (!judgement.sectionStart) {
        return judgement;
    }
    std::int64_t cursor = *judgement.sectionStart;
    switch (checkScriptSection(bytes, cursor)) {
        case Verdict::NotBugged: judgement.finding = Finding::NotBugged; break;
        case Verdict::Bugged: judgement.finding = Finding::Bugged; break;
        case Verdict::Damaged: break;
    }
    return judgement;
}

std::optional<MapImage> repairMapImage(const Judgement& bugged) {
    const std::optional<RepairedSection> section = repairSection(bugged);
    if (!section) {
        return std::nullopt;
    }
    const ImageBytes image = bugged.image.view();
    const auto start = static_cast<std::size_t>(section->start);
    const auto end = static_cast<std::size_t>(section->end);
    const auto length = static_cast<std::size_t>(section->length);
    MapImage repaired;
    repaired.size = static_cast<std::uint32_t>(start + length + (image.size() - end));
    repaired.bytes = allocateBytes(repaired.size);
    if (repaired.bytes == nullptr) {
        return std::nullopt;
    }
    std::memcpy(repaired.bytes.get(), image.data(), start);
    std::memcpy(repaired.bytes.get() + start, section->bytes.get(), length);
    std::memcpy(repaired.bytes.get() + start + length, image.data() + end, image.size() - end);
    return repaired;
}

std::optional<FileBytes> buildRepairedFile(const Judgement& bugged) {
    std::optional<RepairedSection> section = repairSection(bugged);
    if (!section) {
        return std::nullopt;
    }
    const ImageBytes image = bugged.image.view();
    const std::span<const std::uint8_t> pieces[] = {
        image.first(static_cast<std::size_t>(section->start)),
        {section->bytes.get(), static_cast<std::size_t>(section->length)},
        image.subspan(static_cast<std::size_t>(section->end)),
    };
    return compressMapFile(pieces);
}

}  // namespace mapscripts

#include "judge/judge.h"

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
    switch (checkScriptSection(bytes, *judgement.sectionStart)) {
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

}  // namespace mapscripts

// Any bytes as a decompressed map: the header test, the section start, the
// report, the check and the repair, and what must hold between them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "map/check.h"
#include "map/header.h"
#include "map/repair.h"
#include "map/report.h"
#include "map/walk.h"

namespace {

using namespace mapscripts;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

struct UnusedLength {
    std::int64_t total = 0;
    void sequenceStart(int, std::int32_t, std::int64_t) {}
    void countedBlock(const CountedBlock&) {}
    void unusedBlock(const ScriptBlock& block) { total += block.end - block.begin; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ImageBytes image(data, size);
    if (!isFallout2Map(image)) {
        return 0;
    }
    const std::optional<std::int64_t> start = locateScriptSection(image);
    if (!start) {
        require(size < 52, "a 52-byte image is located");
        return 0;
    }

    const ReportSink discarding{[](void*, std::string_view) {}, nullptr};
    const std::optional<std::int64_t> reportedEnd = reportScriptSection(image, *start, discarding);
    std::int64_t end = *start;
    const Verdict verdict = checkScriptSection(image, end);
    require((verdict == Verdict::Damaged) == !reportedEnd, "the report and the check stop alike");
    if (verdict == Verdict::Damaged) {
        require(end == *start, "a damaged check keeps its cursor");
        return 0;
    }
    require(end == *reportedEnd, "the report and the check end alike");
    require(*start >= 0 && *start <= end && end <= static_cast<std::int64_t>(size), "the section lies inside");

    // The buffer is as large as the image, as the tool allocates it; its
    // content beyond the repaired length must stay untouched.
    std::vector<std::uint8_t> buffer(size, 0xA5);
    const std::optional<std::int64_t> length = repairScriptSection(image, *start, buffer);
    require(length.has_value(), "a section the check walked can be repaired");
    UnusedLength unused;
    require(walkScriptSection(image, *start, unused) == end, "the walk repeats itself");
    require(*length == end - *start - unused.total, "the repair drops exactly the unused blocks");
    require(*length >= 20, "five counts at least");
    for (std::size_t at = static_cast<std::size_t>(*length); at < size; ++at) {
        require(buffer[at] == 0xA5, "nothing written beyond the repaired length");
    }
    if (unused.total == 0) {
        const bool same = std::memcmp(buffer.data(), data + *start, static_cast<std::size_t>(*length)) == 0;
        require(same == (verdict == Verdict::NotBugged), "a repair changes exactly the bugged sections");
    }

    std::vector<std::uint8_t> repaired(data, data + *start);
    repaired.insert(repaired.end(), buffer.begin(), buffer.begin() + *length);
    repaired.insert(repaired.end(), data + end, data + size);
    std::int64_t repairedEnd = *start;
    require(checkScriptSection(repaired, repairedEnd) == Verdict::NotBugged, "a repaired map is not bugged");
    require(repairedEnd == *start + *length, "the repaired section ends where the repair says");
    return 0;
}

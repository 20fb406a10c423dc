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

// A visitor for walkScriptSection that ignores sequence starts and counted blocks and adds up the
// bytes of the unused ones. The total says how much shorter a correct repair must be, worked out
// from the walk and not from what repairMap returns.
struct UnusedLength {
    std::int64_t total = 0;
    static constexpr bool kShowsBlocksBeforeTheEnd = false;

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
        // Failing to find a section is accepted only for an image under 52 bytes; from that size
        // on, the locator must give a start, whatever the bytes hold.
        require(size < 52, "a 52-byte image is located");
        return 0;
    }

    const ReportSink discarding{[](void*, std::string_view) {}, nullptr};
    const std::optional<std::int64_t> reportedEnd = reportScriptSection(image, *start, discarding);
    const Verdict verdict = checkScriptSection(image, *start).verdict;
    // Both sides must agree for every input: a Damaged verdict goes with an empty end, any other
    // verdict with a value. That is why the end can be dereferenced after the early return below.
    require((verdict == Verdict::Damaged) == !reportedEnd, "the report and the check stop alike");
    if (verdict == Verdict::Damaged) {
        return 0;
    }
    const std::int64_t end = *reportedEnd;
    // These bounds also carry the casts to size_t and the memcmp lengths further down, which would
    // wrap around if the start were negative or the end lay past the image.
    require(*start >= 0 && *start <= end && end <= static_cast<std::int64_t>(size), "the section lies inside");

    // Into a buffer as large as the image, whose content beyond the
    // repaired image must stay untouched, and in place, as the tool does.
    std::vector<std::uint8_t> buffer(size, 0xA5);
    const std::optional<std::int64_t> repairedSize = repairMap(image, *start, buffer);
    require(repairedSize.has_value(), "a section the check walked can be repaired");
    std::vector<std::uint8_t> inPlace(data, data + size);
    // Source and destination are the same vector here, so a repair that overwrote bytes it had yet
    // to read would differ from the copy made into the separate buffer.
    require(repairMap(inPlace, *start, inPlace) == repairedSize, "the repair in place has the same size");
    const auto repairedLength = static_cast<std::size_t>(*repairedSize);
    require(std::memcmp(inPlace.data(), buffer.data(), repairedLength) == 0, "the repair in place is the same");
    UnusedLength unused;
    require(walkScriptSection(image, *start, unused) == end, "the walk repeats itself");
    // For example, an image of 1000 bytes with unused blocks of 60 and 40 bytes must come out as
    // 900.
    require(*repairedSize == static_cast<std::int64_t>(size) - unused.total, "the repair drops exactly the unused blocks");
    for (std::size_t at = repairedLength; at < size; ++at) {
        require(buffer[at] == 0xA5, "nothing written beyond the repaired image");
    }
    const auto sectionStart = static_cast<std::size_t>(*start);
    const auto sectionEnd = static_cast<std::size_t>(end);
    // The dropped blocks all lie inside the section, so its end moves down by their total while
    // its start stays. Whatever followed the old end must now follow this one.
    const std::size_t repairedEnd = sectionEnd - static_cast<std::size_t>(unused.total);
    require(repairedEnd - sectionStart >= 20, "five counts at least");
    require(std::memcmp(buffer.data(), data, sectionStart) == 0, "the bytes before the section stay");
    require(std::memcmp(buffer.data() + repairedEnd, data + sectionEnd, size - sectionEnd) == 0,
            "the rest of the map stays");
    // With nothing dropped the sizes are equal, so the whole images can be compared. A bugged
    // section must then differ in some byte, and one that is not bugged must come back identical.
    if (unused.total == 0) {
        const bool same = std::memcmp(buffer.data(), data, size) == 0;
        require(same == (verdict == Verdict::NotBugged), "a repair changes exactly the bugged sections");
    }

    // Cuts off the 0xA5 filler, so that the second check and walk see just the repaired image.
    buffer.resize(repairedLength);
    require(checkScriptSection(buffer, *start).verdict == Verdict::NotBugged, "a repaired map is not bugged");
    UnusedLength again;
    require(walkScriptSection(buffer, *start, again) == static_cast<std::int64_t>(repairedEnd),
            "the repaired section ends where the repair says");
    require(again.total == 0, "a repaired section has no unused block");
    return 0;
}

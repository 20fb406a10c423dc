/*
 * Describes a script section as lines of text while it is being walked. SectionReport is handed to
 * walkScriptSection, and its callbacks format what they are given and pass each line to the sink
 * at once, so the lines keep the walk's order.
 */
#include "map/report.h"

#include <cstdarg>
#include <cstdio>

#include "map/walk.h"

namespace mapscripts {

namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void takeLine(ReportSink sink, const char* format, ...) {
    // Two signed 32-bit numbers and the longest template fit with room to spare.
    char line[128];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length of the whole text even when it was cut off, so a formatted line
    // must stay below 128 characters for this view to be valid. The view points into the local
    // array, so a sink that keeps a line must copy it.
    sink.take(sink.context, {line, static_cast<std::size_t>(length)});
}

struct SectionReport {
    ReportSink sink;

    static constexpr bool kShowsBlocksBeforeTheEnd = true;

    void sequenceStart(int sequence, std::int32_t count, std::int64_t) {
        takeLine(sink, "Number of script's descriptors in %d'th sequence = %d\n", sequence, count);
    }

    void countedBlock(const CountedBlock& counted) {
        const BlockTrailer& trailer = counted.block.trailer;
        // A block index is below 2^27: the image's size over a block's length.
        const int index = static_cast<int>(counted.index);
        takeLine(sink, "In %d'th block, %d scripts were used.\n", index, trailer.usedCount);
        takeLine(sink, "In %d'th block, 4 unknown bytes = %d.\n", index, trailer.unknownWord);
        // A last block whose word is 7 gets three lines, one whose word is 0 only two.
        if (counted.isLast && trailer.unknownWord != 0) {
            takeLine(sink, "In last block 4 unknown bytes = %d.\n", trailer.unknownWord);
        }
    }

    void unusedBlock(const ScriptBlock& block) {
        sink.take(sink.context, "Unused block detected.\n");
        takeLine(sink, "In unused block, %d scripts were used.\n", block.trailer.usedCount);
        takeLine(sink, "In unused block, 4 unknown bytes = %d.\n", block.trailer.unknownWord);
    }
};

}  // namespace

std::optional<std::int64_t> reportScriptSection(ImageBytes image, std::int64_t startOffset, ReportSink sink) {
    SectionReport report{sink};
    return walkScriptSection(image, startOffset, report);
}

}  // namespace mapscripts

// The page's one entry into the tool: a map file's bytes in, everything the
// page shows out, as one JavaScript object (page_entry.d.ts describes it).
// The page only moves the bytes in and draws what comes back; every
// decision about the map is made here, by the code the console tool runs.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "judge/messages.h"
#include "judge/judge.h"
#include "map/header.h"
#include "map/report.h"
#include "map/walk.h"

namespace mapscripts {

namespace {

using emscripten::val;

// How a file's bytes reached the entry.
enum class Arrival {
    // In a block from malloc, which the entry takes over.
    Held = 0,
    // The page could not get memory for them.
    CannotHold = 1,
    // The browser could not read the file (a folder, a file gone meanwhile).
    CannotRead = 2,
};

[[nodiscard]] std::string messageLine(const Message& message, std::string_view name) {
    const FilledMessage filled = fillIn(message, name);
    std::string line;
    line.append(filled.before).append(filled.value).append(filled.after);
    return line;
}

// The report's lines, each with its line end, as `mapscripts i` prints them.
[[nodiscard]] val reportLines(ImageBytes image, std::int64_t sectionStart) {
    val lines = val::array();
    const ReportSink toArray{[](void* context, std::string_view line) {
                                 static_cast<val*>(context)->call<void>("push", std::string(line));
                             },
                             &lines};
    // A walk that stops has handed on what it read; the verdict says the rest.
    static_cast<void>(reportScriptSection(image, sectionStart, toArray));
    return lines;
}

// The blocks of the picture, in walk order: each sequence's count with its
// blocks, each counted block with its trailer and the trailer the rule
// expects, each unused block as what a repair drops.
struct PictureOfSection {
    val sequences = val::array();
    val blocks = val::null();

    void sequenceStart(int sequence, std::int32_t count, std::int64_t) {
        val entry = val::object();
        entry.set("sequence", sequence);
        entry.set("count", count);
        blocks = val::array();
        entry.set("blocks", blocks);
        sequences.call<void>("push", entry);
    }

    void countedBlock(const CountedBlock& counted) {
        const BlockTrailer expected = expectedTrailer(counted);
        const TrailerFaults faults = trailerFaults(counted);
        val entry = blockEntry("counted", counted.block);
        entry.set("index", static_cast<double>(counted.index));
        entry.set("isLast", counted.isLast);
        entry.set("usedSlots", expected.usedCount);
        entry.set("expectedUsedCount", expected.usedCount);
        entry.set("expectedUnknownWord", expected.unknownWord);
        entry.set("usedCountWrong", faults.usedCount);
        entry.set("unknownWordWrong", faults.unknownWord);
        blocks.call<void>("push", entry);
    }

    void unusedBlock(const ScriptBlock& block) {
        val entry = blockEntry("unused", block);
        entry.set("usedSlots", 0);
        blocks.call<void>("push", entry);
    }

    [[nodiscard]] static val blockEntry(const char* kind, const ScriptBlock& block) {
        val entry = val::object();
        entry.set("kind", std::string(kind));
        entry.set("offset", static_cast<double>(block.begin));
        entry.set("usedCount", block.trailer.usedCount);
        entry.set("unknownWord", block.trailer.unknownWord);
        return entry;
    }
};

// A copy in JavaScript's own memory, which outlives the buffer.
[[nodiscard]] val copyOut(std::span<const std::uint8_t> bytes) {
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

[[nodiscard]] Judgement judgeHeldFile(ByteBuffer file, std::uint32_t size, bool& storedUncompressed) {
    Judgement judgement = judgeMapFile({file.get(), size});
    // The game reads a map file that is no gzip file as it is: such a file
    // whose first word is the version 20 is judged as its gzip copy would be.
    storedUncompressed = judgement.finding == Finding::NotGzip && isFallout2Map({file.get(), size});
    if (storedUncompressed) {
        judgement = judgeMapImage(MapImage{std::move(file), size});
    }
    return judgement;
}

val examine(const std::string& name, std::uintptr_t bytes, std::uint32_t size, int arrival) {
    ByteBuffer file(reinterpret_cast<std::uint8_t*>(bytes));
    val result = val::object();
    result.set("report", val::array());
    result.set("sequences", val::array());
    result.set("walkComplete", false);
    result.set("storedUncompressed", false);
    result.set("repaired", val::null());
    const auto finish = [&](const Message& message) {
        result.set("status", static_cast<int>(message.status));
        result.set("message", messageLine(message, name));
        return result;
    };
    if (static_cast<Arrival>(arrival) == Arrival::CannotRead) {
        return finish(messages::CannotOpen);
    }
    if (static_cast<Arrival>(arrival) == Arrival::CannotHold || file == nullptr) {
        return finish(messages::OutOfMemory);
    }

    bool storedUncompressed = false;
    Judgement judgement = judgeHeldFile(std::move(file), size, storedUncompressed);
    result.set("storedUncompressed", storedUncompressed);
    if (judgement.sectionStart) {
        const ImageBytes image = judgement.image.view();
        result.set("report", reportLines(image, *judgement.sectionStart));
        PictureOfSection picture;
        result.set("walkComplete", walkScriptSection(image, *judgement.sectionStart, picture).has_value());
        result.set("sequences", picture.sequences);
    }
    if (judgement.finding != Finding::Bugged) {
        return finish(verdictMessage(judgement.finding));
    }
    // An uncompressed map is repaired as it is stored. A repair that cannot
    // be had gets what `mapscripts f` would say.
    if (storedUncompressed) {
        const std::optional<MapImage> repaired = repairMapImage(std::move(judgement));
        if (!repaired) {
            return finish(messages::OutOfMemory);
        }
        result.set("repaired", copyOut(repaired->view()));
    } else {
        const std::optional<FileBytes> repaired = buildRepairedFile(std::move(judgement));
        if (!repaired) {
            return finish(messages::OutOfMemory);
        }
        result.set("repaired", copyOut(repaired->view()));
    }
    return finish(messages::Bugged);
}

}  // namespace

}  // namespace mapscripts

EMSCRIPTEN_BINDINGS(mapscripts_page) {
    emscripten::function("examine", &mapscripts::examine);
    emscripten::constant("version", std::string(MAPSCRIPTS_VERSION));
}

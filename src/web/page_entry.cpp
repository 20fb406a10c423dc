// The page's one entry into the tool: a map file's bytes in, everything the
// page shows out, as one JavaScript object (page_entry.d.ts describes it).
// The page only moves the bytes in and draws what comes back; every
// decision about the map is made here, by the code the console tool runs.

#include <emscripten/bind.h>
#include <emscripten/heap.h>
#include <emscripten/val.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "judge/judge.h"
#include "judge/messages.h"
#include "judge/outcome.h"
#include "map/report.h"
#include "map/walk.h"
#include "web/module_values.h"

namespace mapscripts {

namespace {

using emscripten::val;

// How a file's bytes reached the entry.
enum class Arrival {
    // In a block from malloc, which the entry takes over.
    Held = 0,
    // The page could not get memory for them.
    CannotHold = 1,
    // The browser could not read the file (a folder, a file gone or changed meanwhile).
    CannotRead = 2,
    // Read again for its report or repair, the file is not what was checked.
    ChangedSinceChecked = 3,
};

// A sequence that claims millions of blocks is sent with its first blocks
// and the totals of the rest: the page draws no more than these.
constexpr int kBlocksSentPerSequence = 64;

// The blocks of the picture, in walk order: each sequence's count with its
// first blocks, each counted block with its trailer and the trailer the
// rule expects, each unused block as what a repair drops; and for each
// sequence the totals of all its blocks, sent or not.
struct PictureOfSection {
    val sequences = val::array();
    val current = val::null();
    val blocks = val::null();
    int sent = 0;
    double countedBlocks = 0;
    double unusedBlocks = 0;
    double wrongTrailers = 0;

    static constexpr bool kShowsBlocksBeforeTheEnd = true;

    void sequenceStart(int sequence, std::int32_t count, std::int64_t) {
        finishSequence();
        current = val::object();
        current.set("sequence", sequence);
        current.set("count", count);
        blocks = val::array();
        current.set("blocks", blocks);
        sequences.call<void>("push", current);
    }

    void countedBlock(const CountedBlock& counted) {
        const TrailerFaults faults = trailerFaults(counted);
        ++countedBlocks;
        wrongTrailers += faults.any() ? 1 : 0;
        if (!takesAnother()) {
            return;
        }
        const BlockTrailer expected = expectedTrailer(counted);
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
        ++unusedBlocks;
        if (!takesAnother()) {
            return;
        }
        val entry = blockEntry("unused", block);
        entry.set("usedSlots", 0);
        blocks.call<void>("push", entry);
    }

    // The last sequence's totals wait for the walk's end, or its stop.
    void finishSequence() {
        if (current.isNull()) {
            return;
        }
        current.set("countedBlocks", countedBlocks);
        current.set("unusedBlocks", unusedBlocks);
        current.set("wrongTrailers", wrongTrailers);
        sent = 0;
        countedBlocks = unusedBlocks = wrongTrailers = 0;
    }

    [[nodiscard]] bool takesAnother() { return sent++ < kBlocksSentPerSequence; }

    [[nodiscard]] static val blockEntry(const char* kind, const ScriptBlock& block) {
        val entry = val::object();
        entry.set("kind", std::string(kind));
        entry.set("offset", static_cast<double>(block.begin));
        entry.set("usedCount", block.trailer.usedCount);
        entry.set("unknownWord", block.trailer.unknownWord);
        return entry;
    }
};

// A Blob of the bytes, which outlives the buffer: the browser copies them
// once, straight from the module's memory.
[[nodiscard]] val blobOf(std::span<const std::uint8_t> bytes) {
    val parts = val::array();
    parts.call<void>("push", emscripten::typed_memory_view(bytes.size(), bytes.data()));
    val type = val::object();
    type.set("type", std::string("application/octet-stream"));
    return val::global("Blob").new_(parts, type);
}

[[nodiscard]] val emptyExamination() {
    val result = val::object();
    result.set("report", val::array());
    result.set("sequences", val::array());
    result.set("walkComplete", false);
    result.set("form", StorageForm::MapGzip);
    result.set("storage", val::null());
    result.set("repaired", val::null());
    result.set("noRepair", std::string());
    result.set("tooLargeForPage", false);
    result.set("sectionReached", false);
    result.set("wrongBlocks", 0);
    result.set("strayBlocks", 0);
    result.set("damagedAt", val::null());
    return result;
}

// The outcome by its name in the table, with the message said of it: the
// outcome's own, or the page's line for it.
[[nodiscard]] val finished(val result, Outcome outcome, const std::string& name,
                           const Message* message = nullptr) {
    const OutcomeRow row = rowOf(outcome);
    const Message& said = message ? *message : *row.message;
    result.set("outcome", std::string(row.name));
    result.set("verdict", std::string(row.verdict));
    result.set("status", said.status);
    result.set("message", messageLine(said, name));
    return result;
}

// The storage the scan's JSON Lines name: none for a file in no form.
[[nodiscard]] val storageOf(const std::optional<StorageForm> form) {
    if (!form) {
        return val::null();
    }
    return val(std::string(*form == StorageForm::Uncompressed ? "uncompressed" : "gzip"));
}

// What a file's first and last bytes already decide, before its body is
// read, as the console tool decides on a file's header: a file that is no
// map, or whose trailer claims more than it could yield, is answered at
// once whatever its size; so is a map the module's memory could never
// hold. Null for a file that must be read whole.
val examineEnds(const std::string& name, const val& headBytes, const val& tailBytes, double fileSize) {
    const std::vector<std::uint8_t> head = emscripten::vecFromJSArray<std::uint8_t>(headBytes);
    const std::vector<std::uint8_t> tail = emscripten::vecFromJSArray<std::uint8_t>(tailBytes);
    const auto size = static_cast<std::uint64_t>(fileSize);
    const Screening screened = screenStoredFile(head, tail, size);
    val result = emptyExamination();
    result.set("form", screened.form);
    if (screened.refused) {
        const bool stored = *screened.refused != Finding::NotGzip && *screened.refused != Finding::LfsPointer;
        result.set("storage", storageOf(stored ? std::optional(screened.form) : std::nullopt));
        return finished(result, outcomeOf(*screened.refused), name);
    }
    // The console tool reads such a file in pieces; the page would have to
    // hold it whole, which its memory never could.
    if (size >= emscripten_get_heap_max()) {
        result.set("tooLargeForPage", true);
        result.set("storage", storageOf(screened.form));
        return finished(result, Outcome::OutOfMemory, name, &messages::PageTooLarge);
    }
    return val::null();
}

// The report, the picture and a bugged map's repaired file come only
// `inFull`: the page asks for them when a map's line is opened or its
// repaired file downloaded. The repair alone costs ten times what judging
// does, and a folder's run only judges.
val examine(const std::string& name, std::uintptr_t bytes, std::uint32_t size, Arrival arrival, bool inFull) {
    ByteBuffer file(reinterpret_cast<std::uint8_t*>(bytes));
    val result = emptyExamination();
    if (arrival == Arrival::CannotRead) {
        return finished(result, Outcome::CannotOpen, name);
    }
    if (arrival == Arrival::ChangedSinceChecked) {
        return finished(result, Outcome::Changed, name, &messages::PageChangedSinceChecked);
    }
    if (arrival == Arrival::CannotHold || file == nullptr) {
        return finished(result, Outcome::OutOfMemory, name);
    }

    Judgement judgement = judgeStoredFile({std::move(file), size});
    result.set("form", judgement.form);
    result.set("storage", storageOf(storedFormOf(judgement)));
    result.set("sectionReached", judgement.sectionStart.has_value());
    result.set("wrongBlocks", static_cast<double>(judgement.wrongBlocks));
    result.set("strayBlocks", static_cast<double>(judgement.strayBlocks));
    if (judgement.damagedAt) {
        result.set("damagedAt", static_cast<double>(*judgement.damagedAt));
    }
    if (judgement.sectionStart && inFull) {
        const ImageBytes image = judgement.image();
        result.set("report", reportLines(image, *judgement.sectionStart));
        PictureOfSection picture;
        result.set("walkComplete", walkScriptSection(image, *judgement.sectionStart, picture).has_value());
        picture.finishSequence();
        result.set("sequences", picture.sequences);
    }
    const Outcome outcome = outcomeOf(judgement.finding);
    if (outcome != Outcome::Bugged || !inFull) {
        return finished(result, outcome, name);
    }
    // The repair keeps the form the map was stored in, and may use up the
    // file judged, which the page writes nowhere. A map whose repaired file
    // cannot be had is bugged all the same: the page says instead of its
    // download that the scan, which needs no second copy, repairs it.
    const std::optional<FileBytes> repaired = buildRepairedStoredFile(judgement, JudgedFile::Consumed);
    if (repaired) {
        result.set("repaired", blobOf(repaired->view()));
    } else {
        result.set("noRepair", messageLine(messages::PageCannotRepair, name));
    }
    return finished(result, outcome, name);
}

}  // namespace

}  // namespace mapscripts

EMSCRIPTEN_BINDINGS(mapscripts_page) {
    using mapscripts::Arrival;
    using mapscripts::ExitStatus;
    emscripten::enum_<Arrival>("Arrival")
        .value("Held", Arrival::Held)
        .value("CannotHold", Arrival::CannotHold)
        .value("CannotRead", Arrival::CannotRead)
        .value("ChangedSinceChecked", Arrival::ChangedSinceChecked);
    using mapscripts::StorageForm;
    emscripten::enum_<StorageForm>("StorageForm")
        .value("MapGzip", StorageForm::MapGzip)
        .value("OtherGzip", StorageForm::OtherGzip)
        .value("Uncompressed", StorageForm::Uncompressed);
    emscripten::enum_<ExitStatus>("ExitStatus")
        .value("Success", ExitStatus::Success)
        .value("Bugged", ExitStatus::Bugged)
        .value("CannotOpen", ExitStatus::CannotOpen)
        .value("NotAMap", ExitStatus::NotAMap)
        .value("Damaged", ExitStatus::Damaged)
        .value("CannotWrite", ExitStatus::CannotWrite)
        .value("OutOfMemory", ExitStatus::OutOfMemory);
    emscripten::function("examineEnds", &mapscripts::examineEnds);
    emscripten::function("examine", &mapscripts::examine);
    emscripten::constant("version", std::string(MAPSCRIPTS_VERSION));
    emscripten::constant("headLength", static_cast<int>(mapscripts::GzipHeaderTemplate.size()));
    emscripten::constant("tailLength", static_cast<int>(mapscripts::kClaimedSizeLength));
    emscripten::constant("slotsPerBlock", mapscripts::kDescriptorsPerBlock);
}

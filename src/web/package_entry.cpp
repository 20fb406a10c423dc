// The npm package's one entry into the tool: a file's bytes in, what
// mapscripts-scan says of them out, or the repaired file. The package's
// script (package/index.js) only moves the bytes in.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "judge/judge.h"
#include "judge/messages.h"
#include "judge/outcome.h"
#include "web/module_values.h"

namespace mapscripts {

namespace {

using emscripten::val;

// A copy in JavaScript's own memory, which outlives the buffer.
[[nodiscard]] val copyOut(std::span<const std::uint8_t> bytes) {
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

// The bytes arrive in a block from malloc, which the entry takes over; a
// null block is memory that could not be had.
[[nodiscard]] Judgement judgeHeld(std::uintptr_t bytes, std::uint32_t size) {
    ByteBuffer file(reinterpret_cast<std::uint8_t*>(bytes));
    if (file == nullptr) {
        Judgement judgement;
        judgement.finding = Finding::OutOfMemory;
        return judgement;
    }
    return judgeStoredFile({std::move(file), size});
}

// The fields of the scan's JSON line, under the names of the package's
// types (package/index.d.ts), and the report of `mapscripts i`.
val judgeFile(const std::string& name, std::uintptr_t bytes, std::uint32_t size) {
    const Judgement judgement = judgeHeld(bytes, size);
    const Outcome outcome = outcomeOf(judgement.finding);
    const OutcomeRow row = rowOf(outcome);
    val result = val::object();
    result.set("verdict", std::string(row.verdict));
    result.set("status", static_cast<int>(statusOf(outcome, true)));
    std::string message = messageLine(*row.message, name);
    message.pop_back();
    result.set("message", message);
    const std::optional<StorageForm> form = storedFormOf(judgement);
    result.set("storage", !form ? val::null() : val(std::string(*form == StorageForm::Uncompressed ? "uncompressed" : "gzip")));
    result.set("report", judgement.sectionStart ? reportLines(judgement.image(), *judgement.sectionStart) : val::array());
    result.set("damagedAt", judgement.damagedAt ? val(static_cast<double>(*judgement.damagedAt)) : val::null());
    result.set("wrongBlocks", static_cast<double>(judgement.wrongBlocks));
    result.set("strayBlocks", static_cast<double>(judgement.strayBlocks));
    return result;
}

// The repaired file of a bugged map, in the form it was stored in, as
// mapscripts-scan --fix writes it; null for any other file, and when the
// memory for the repair cannot be had.
val repairFile(std::uintptr_t bytes, std::uint32_t size) {
    Judgement judgement = judgeHeld(bytes, size);
    if (judgement.finding != Finding::Bugged) {
        return val::null();
    }
    const std::optional<FileBytes> repaired = buildRepairedStoredFile(judgement);
    return repaired ? copyOut(repaired->view()) : val::null();
}

}  // namespace

}  // namespace mapscripts

EMSCRIPTEN_BINDINGS(mapscripts_package) {
    emscripten::function("judgeFile", &mapscripts::judgeFile);
    emscripten::function("repairFile", &mapscripts::repairFile);
    emscripten::constant("version", std::string(MAPSCRIPTS_VERSION));
}

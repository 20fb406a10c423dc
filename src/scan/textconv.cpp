/*
 * Turns one map file into lines of text that git can compare. printTextconv reads and judges the
 * file, then prints in a fixed order its storage form, header words, script section report,
 * verdict and, where known, the place of the damage. A file that is no map ends early with its
 * verdict alone. Other read failures and a lack of memory go to sayError, whose status is
 * returned.
 */
#include "scan/textconv.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "console/say.h"
#include "container/map_file.h"
#include "judge/judge.h"
#include "judge/outcome.h"
#include "map/header.h"
#include "map/report.h"

namespace mapscripts::scan {

namespace {

void printFact(std::string_view name, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so std::to_chars cannot run
    // out of room and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::string line(name);
    line.append(": ").append(digits, end).append("\n");
    console::print(line);
}

void printVerdict(Outcome outcome) {
    std::string line = "verdict: ";
    line.append(rowOf(outcome).verdict).append("\n");
    console::print(line);
}

[[nodiscard]] std::string_view storageOf(StorageForm form) {
    switch (form) {
        case StorageForm::MapGzip: return "storage: gzip, the map header\n";
        case StorageForm::OtherGzip: return "storage: gzip, another header\n";
        case StorageForm::Uncompressed: break;
    }
    return "storage: uncompressed\n";
}

// The header's words that place the script section, as far as the image
// holds them, and the section's offset.
void printHeader(ImageBytes image) {
    static constexpr std::pair<std::string_view, std::int64_t> kWords[] = {
        {"version", MapHeader::kVersionOffset},
        {"first variable count", MapHeader::kVarCount1Offset},
        {"map flags", MapHeader::kMapFlagsOffset},
        {"second variable count", MapHeader::kVarCount2Offset},
    };
    for (const auto& [name, offset] : kWords) {
        // A word needs all 4 of its bytes inside the image: one cut off after 2 gets no line, and
        // the words after it are still tried.
        if (fits(image, offset, 4)) {
            printFact(name, readBE32(image, offset));
        }
    }
    if (const std::optional<std::int64_t> start = locateScriptSection(image)) {
        printFact("script section at", *start);
    }
}

}  // namespace

ExitStatus printTextconv(const char* path) {
    ReadResult read = readMapFile(path, mayBeStoredMap);
    if (read.status != ReadStatus::Read) {
        const Outcome outcome = outcomeOf(read.status);
        // git gives up the diff when its textconv command fails, so a file that is no map must
        // still end in success.
        if (outcome == Outcome::NotGzip) {
            printVerdict(outcome);
            return ExitStatus::Success;
        }
        return sayError(*rowOf(outcome).message, path);
    }
    const Judgement judgement = judgeStoredFile(std::move(read.file));
    const Outcome outcome = outcomeOf(judgement.finding);
    switch (judgement.finding) {
        case Finding::NotGzip:
        case Finding::NotFallout2Map:
        case Finding::LfsPointer: printVerdict(outcome); return ExitStatus::Success;
        case Finding::OutOfMemory: return sayError(*rowOf(outcome).message, path);
        case Finding::NotBugged:
        case Finding::Bugged:
        case Finding::Damaged: break;
    }
    console::print(storageOf(judgement.form));
    printHeader(judgement.image());
    if (judgement.sectionStart) {
        const ReportSink toStandardOutput{[](void*, std::string_view line) { console::print(line); }, nullptr};
        // The result is dropped because a walk that stops early has already printed what it read,
        // and the verdict follows either way.
        static_cast<void>(reportScriptSection(judgement.image(), *judgement.sectionStart, toStandardOutput));
    }
    printVerdict(outcome);
    if (judgement.damagedAt) {
        printFact("damaged at", *judgement.damagedAt);
    }
    return ExitStatus::Success;
}

}  // namespace mapscripts::scan

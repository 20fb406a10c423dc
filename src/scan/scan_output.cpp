#include "scan/scan_output.h"

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/say.h"

namespace mapscripts::scan {

namespace {

// A line said of one target, at its annotation's level.
struct Line {
    // Not owned: add() keeps the address it is given, so a message must outlive the Lines; a
    // temporary would leave this dangling.
    const Message* message;
    Annotation annotation;
};

// Every line said of one target, in order; the last says what became of it.
struct Lines {
    // Room for the most that linesOf adds: the bugged line, the outcome's first line and its own
    // message. add() checks no bound, so a fourth kind of line needs a larger array.
    Line lines[3];
    int count = 0;

    void add(const Message& message, Annotation annotation) { lines[count++] = {&message, annotation}; }
    // Needs at least one line; printJson tests the count before it calls this.
    [[nodiscard]] const Message& last() const { return *lines[count - 1].message; }
};

// A bugged map's own line comes first, unless the prompt has said it, or
// the map was repaired and `beforeRepair` is false: in a workflow that
// passes, a repair's notice alone says what the map was and became.
[[nodiscard]] Lines linesOf(const TargetResult& result, bool beforeRepair = true) {
    Lines lines;
    const OutcomeRow row = rowOf(result.outcome);
    // An outcome that is still Bugged is left out here because its own message, added below, is
    // that same line and would be said twice.
    if (result.foundBugged && !result.asked && result.outcome != Outcome::Bugged &&
        (beforeRepair || row.tally != Tally::Repaired)) {
        const OutcomeRow bugged = rowOf(Outcome::Bugged);
        lines.add(*bugged.message, bugged.annotation);
    }
    if (row.firstLine != nullptr) {
        lines.add(*row.firstLine, row.annotation);
    }
    // A map whose repair was agreed to but stopped before the write comes back asked and still
    // Bugged. The prompt has already said so, and the result may then have no line at all.
    if (!(result.asked && result.outcome == Outcome::Bugged)) {
        lines.add(*row.message, row.annotation);
    }
    return lines;
}

// The %s of a line said of the target (pathSaid).
[[nodiscard]] const char* pathOf(const Message& line, const Target& target, const TargetResult& result) {
    return pathSaid(line, target.path.c_str(), result.besideOf.empty() ? nullptr : result.besideOf.c_str());
}

[[nodiscard]] std::string textOf(const Message& message, std::string_view path, const MessageNumbers& numbers) {
    const FilledMessage filled = fillIn(message, path);
    std::string text;
    text.append(filled.before).append(filled.value);
    fillInNumbers(filled.after, numbers, [&](std::string_view piece) { text.append(piece); });
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

void appendNumber(std::string& text, std::integral auto number) {
    // A 64-bit number takes at most 20 characters, sign included, so to_chars can't run out of
    // room and its error is not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, end);
}

void appendHexByte(std::string& text, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
}

// The length of the UTF-8 sequence that starts `rest`, or 0 when it is not
// a whole and shortest one.
[[nodiscard]] std::size_t utf8SequenceLength(std::string_view rest) {
    // Plain char may be signed: without the cast a byte such as 0xE2 could turn negative and fail
    // the range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t least = 0;
    // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start an overlong one, and
    // leads above 0xF4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, least = 0x10000;
    } else {
        return 0;
    }
    if (rest.size() < length) {
        return 0;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
    // AC the point goes from 0x2 to 0x82 to 0x20AC.
    std::uint32_t point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    // The lead alone doesn't settle it: E0 80 AF decodes to 0x2F, below the least 0x800 for three
    // bytes, and F4 90 80 80 to 0x110000.
    return point >= least && point <= 0x10FFFF && !surrogate ? length : 0;
}

// A JSON string. A path is bytes on Linux, not always UTF-8, which JSON
// strings must be: a byte that begins no UTF-8 character becomes U+FFFD.
void appendJsonString(std::string& json, std::string_view text) {
    json += '"';
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text);
            json.append(length > 0 ? text.substr(0, length) : std::string_view("\xEF\xBF\xBD"));
            // Skips one byte after a failure, not a presumed length, so that what follows is read
            // afresh: C3 41 becomes U+FFFD and then A.
            text.remove_prefix(length > 0 ? length : 1);
            continue;
        }
        text.remove_prefix(1);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            json.append("\\u00");
            appendHexByte(json, c);
        } else {
            json += static_cast<char>(c);
        }
    }
    json += '"';
}

// Uses the same decoder as appendJsonString, so it is false exactly when that function had to
// replace a byte.
[[nodiscard]] bool isUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = static_cast<unsigned char>(text.front()) < 0x80 ? 1 : utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

void printJson(const Target& target, const TargetResult& result) {
    std::string json = "{\"path\":";
    appendJsonString(json, target.path);
    // The path's bytes, where "path" could not hold them all, so that a
    // program can open the file it names.
    if (!isUtf8(target.path)) {
        json.append(",\"path_bytes\":\"");
        for (const char c : target.path) {
            appendHexByte(json, static_cast<unsigned char>(c));
        }
        json += '"';
    }
    json.append(",\"storage\":");
    if (!result.form) {
        json.append("null");
    } else {
        json.append(*result.form == StorageForm::Uncompressed ? "\"uncompressed\"" : "\"gzip\"");
    }
    json.append(",\"verdict\":\"").append(rowOf(result.outcome).verdict).append("\",\"wrong_blocks\":");
    appendNumber(json, static_cast<std::uint64_t>(result.wrongBlocks));
    json.append(",\"stray_blocks\":");
    appendNumber(json, static_cast<std::uint64_t>(result.strayBlocks));
    json.append(",\"offset\":");
    if (result.damagedAt) {
        appendNumber(json, *result.damagedAt);
    } else {
        json.append("null");
    }
    json.append(",\"message\":");
    const Lines lines = linesOf(result);
    const Message& last = lines.count > 0 ? lines.last() : messages::Bugged;
    appendJsonString(json, textOf(last, pathOf(last, target, result), result.numbers));
    json.append("}\n");
    console::print(json);
}

// Workflow commands end at a line end and split at "::": a property's value
// escapes % \r \n : and ,; the message % \r \n.
void appendEscaped(std::string& command, std::string_view text, bool property) {
    // One pass over the input, so the % of an escape just written is not escaped again: "5%:" as a
    // property gives "5%25%3A".
    for (const char c : text) {
        switch (c) {
            case '%': command.append("%25"); break;
            case '\r': command.append("%0D"); break;
            case '\n': command.append("%0A"); break;
            case ':': property ? command.append("%3A") : command.append(1, c); break;
            case ',': property ? command.append("%2C") : command.append(1, c); break;
            default: command += c; break;
        }
    }
}

[[nodiscard]] std::string_view commandOf(Annotation annotation) {
    switch (annotation) {
        case Annotation::Notice: return "notice";
        case Annotation::Warning: return "warning";
        case Annotation::Error:
        case Annotation::None: break;
    }
    return "error";
}

void printGithub(bool all, const Target& target, const TargetResult& result) {
    const Lines lines = linesOf(result, false);
    for (int i = 0; i < lines.count; ++i) {
        const Line& line = lines.lines[i];
        if (line.annotation == Annotation::None) {
            if (all) {
                say(*line.message, pathOf(*line.message, target, result), result.numbers);
            }
            continue;
        }
        std::string command = "::";
        command.append(commandOf(line.annotation)).append(" file=");
        appendEscaped(command, target.path, true);
        command.append("::");
        appendEscaped(command, textOf(*line.message, pathOf(*line.message, target, result), result.numbers), false);
        command += '\n';
        console::print(command);
    }
}

void printText(bool all, const Target& target, const TargetResult& result) {
    const Lines lines = linesOf(result);
    for (int i = 0; i < lines.count; ++i) {
        if (lines.lines[i].annotation != Annotation::None || all) {
            say(*lines.lines[i].message, pathOf(*lines.lines[i].message, target, result), result.numbers);
        }
    }
    sayNextStep(result.outcome, target.path.c_str());
}

// Bugged and left so, damaged, no map, or not read: a repaired map, and
// one whose repair the person declined, need nothing more.
[[nodiscard]] bool needsAttention(const TargetResult& result) {
    const Annotation annotation = rowOf(result.outcome).annotation;
    return annotation == Annotation::Error || annotation == Annotation::Warning;
}

}  // namespace

void printResult(Format format, Listing listing, const Target& target, const TargetResult& result) {
    if (listing == Listing::NeedingAttention && !needsAttention(result)) {
        return;
    }
    const bool all = listing == Listing::Every;
    switch (format) {
        case Format::Text: printText(all, target, result); break;
        case Format::Json: printJson(target, result); break;
        case Format::Github: printGithub(all, target, result); break;
    }
}

void printSummary(Format format, const Counts& counts, bool stopped) {
    const std::uint64_t values[] = {counts.files, counts.bugged, counts.repaired, counts.damaged, counts.notMaps,
                                    counts.unreadable};
    const std::uint64_t stillBugged = counts.bugged > counts.repaired ? counts.bugged - counts.repaired : 0;
    std::string text;
    if (format == Format::Json) {
        static constexpr std::string_view kNames[] = {"files", "bugged", "repaired", "damaged", "not_maps",
                                                      "unreadable"};
        // Within a format, fields are only ever added.
        text = "{\"summary\":{\"format\":1,";
        for (std::size_t i = 0; i < std::size(values); ++i) {
            text.append("\"").append(kNames[i]).append("\":");
            appendNumber(text, values[i]);
            text.append(",");
        }
        text.append("\"stopped\":").append(stopped ? "true" : "false").append(",\"not_scanned\":");
        appendNumber(text, counts.notScanned);
        text.append(",\"unwritable\":");
        appendNumber(text, counts.unwritable);
        text.append(",\"still_bugged\":");
        appendNumber(text, stillBugged);
        // Only where there are any, as in the text line, so that the line
        // of a run that met none stays as it was.
        if (counts.keptBeside > 0) {
            text.append(",\"kept_beside\":");
            appendNumber(text, counts.keptBeside);
        }
        text.append("}}\n");
        console::print(text);
        return;
    }
    if (stopped) {
        std::string notScanned;
        appendNumber(notScanned, counts.notScanned);
        say(messages::Stopped, notScanned.c_str());
    }
    for (std::size_t i = 0; i < std::size(values); ++i) {
        text.append(messages::SummaryPieces[i]);
        appendNumber(text, values[i]);
    }
    if (counts.unwritable > 0) {
        text.append(messages::SummaryNotWritten);
        appendNumber(text, counts.unwritable);
    }
    if (counts.keptBeside > 0) {
        text.append(messages::SummaryKeptBeside);
        appendNumber(text, counts.keptBeside);
    }
    if (console::aloneOnItsConsole()) {
        text.append(messages::SummaryStillBugged);
        appendNumber(text, stillBugged);
    }
    text.append(messages::SummaryPieces[std::size(values)]);
    console::print(text);
}

}  // namespace mapscripts::scan

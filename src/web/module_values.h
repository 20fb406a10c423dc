#pragma once

// What the WebAssembly modules (the page's and the npm package's) hand to
// JavaScript, made the one way both need: a message line and the report's
// lines.

#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "judge/messages.h"
#include "map/fields.h"
#include "map/report.h"

namespace mapscripts {

[[nodiscard]] inline std::string messageLine(const Message& message, std::string_view name) {
    const FilledMessage filled = fillIn(message, name);
    std::string line;
    line.append(filled.before).append(filled.value).append(filled.after);
    return line;
}

// The report's lines, each with its line end, as `mapscripts i` prints them.
[[nodiscard]] inline emscripten::val reportLines(ImageBytes image, std::int64_t sectionStart) {
    emscripten::val lines = emscripten::val::array();
    const ReportSink toArray{[](void* context, std::string_view line) {
                                 static_cast<emscripten::val*>(context)->call<void>("push", std::string(line));
                             },
                             &lines};
    // A walk that stops has handed on what it read; the verdict says the rest.
    static_cast<void>(reportScriptSection(image, sectionStart, toArray));
    return lines;
}

}  // namespace mapscripts

// The scan's pieces in process: every outcome of the table through the
// three output formats, the counts and the status, and the settings a run
// resolves once from its options.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "judge/outcome.h"
#include "scan/result.h"
#include "scan/scan_options.h"
#include "scan/scan_output.h"

namespace mapscripts::scan {
namespace {

// What each outcome must come out as, written here rather than read from
// the table, so that a row that loses or changes a column fails.
struct ExpectedRow {
    // The key of the row. The table test gathers these into a set and checks the real outcomes
    // against it, so an outcome added to the table without a row here fails by its number.
    Outcome outcome;
    // The text format's lines, without --all.
    std::string text;
    // The word in the JSON line's verdict field. It need not be unique: the four repaired outcomes
    // share one, and Unanswered reads "bugged" there although its text says the map is left as it
    // was.
    std::string verdict;
    // The workflow commands' levels, one a line; empty for none.
    std::vector<std::string> levels;
    // The summary count it adds to, beside the files.
    std::uint64_t Counts::*tally;
    // The status when statusOf is called with true, for a target that was named, and below it the
    // status with false, for one met in a folder. They differ only for NotGzip and NotFallout2Map:
    // such a file is an error when asked for by name, but does not fail the scan of a folder.
    ExitStatus statusNamed;
    ExitStatus statusInFolder;
};

// The rows are built on the first call and returned by reference, so the loops over them share one
// table. The texts spell out m.map because printed() below always gives its target that path.
const std::vector<ExpectedRow>& expectedRows() {
    using E = ExitStatus;
    // Levels pair with the lines of the text, in order: CannotRestore has two lines and so two
    // errors, while NotBugged has no text and no levels. A new message line needs its own level
    // here, or the workflow command check fails.
    static const std::vector<ExpectedRow> rows = {
        {Outcome::NotBugged, "", "not bugged", {}, nullptr, E::Success, E::Success},
        {Outcome::Bugged, "m.map is bugged\n", "bugged", {"error"}, nullptr, E::Bugged, E::Bugged},
        {Outcome::Repaired, "m.map is repaired\n", "repaired", {"notice"}, &Counts::repaired, E::Success, E::Success},
        {Outcome::RepairedUnderMapHeader, "m.map is repaired, and now has the map header\n", "repaired", {"notice"},
         &Counts::repaired, E::Success, E::Success},
        {Outcome::Declined, "m.map is left as it was\n", "declined", {"notice"}, nullptr, E::Success, E::Success},
        {Outcome::Unanswered, "m.map is left as it was\n", "bugged", {"error"}, nullptr, E::Bugged, E::Bugged},
        {Outcome::Damaged, "m.map is damaged\n", "damaged", {"error"}, &Counts::damaged, E::Damaged, E::Damaged},
        {Outcome::NotGzip, "m.map is not gzip archive\n", "not a map", {"warning"}, &Counts::notMaps, E::NotAMap,
         E::Success},
        {Outcome::NotFallout2Map, "m.map is not Fallout2 map\n", "not Fallout2 map", {"warning"}, &Counts::notMaps,
         E::NotAMap, E::Success},
        {Outcome::LfsPointer,
         "m.map is a Git LFS pointer, not the map: fetch the maps with git lfs pull (or actions/checkout with lfs: "
         "true)\n",
         "lfs pointer", {"error"}, &Counts::notMaps, E::NotAMap, E::NotAMap},
        {Outcome::CannotOpen, "Can not open file: m.map\n", "cannot open", {"warning"}, &Counts::unreadable,
         E::CannotOpen, E::CannotOpen},
        {Outcome::CannotWrite, "Can not write file: m.map\n", "cannot write", {"error"}, &Counts::unwritable,
         E::CannotWrite, E::CannotWrite},
        {Outcome::CannotRestore, "Can not write file: m.map\nCan not restore file: m.map\n", "cannot restore",
         {"error", "error"}, &Counts::unwritable, E::CannotWrite, E::CannotWrite},
        {Outcome::Changed, "m.map has changed since it was read\n", "changed", {"error"}, &Counts::unwritable,
         E::CannotWrite, E::CannotWrite},
        {Outcome::OutOfMemory, "Not enough memory for m.map\n", "out of memory", {"warning"}, &Counts::unreadable,
         E::OutOfMemory, E::OutOfMemory},
        {Outcome::NoMapFiles, "No map files in m.map\n", "no map files", {"warning"}, nullptr, E::Success,
         E::Success},
        {Outcome::InUse, "m.map is in use by another run of mapscripts\n", "in use", {"warning"}, &Counts::unreadable,
         E::CannotOpen, E::CannotOpen},
        {Outcome::RepairedAsNewFile, "m.map is repaired, in a new file: other hard links to the map keep the old one\n",
         "repaired", {"notice"}, &Counts::repaired, E::Success, E::Success},
        {Outcome::RepairFinished, "m.map is repaired: a repair of it that was cut short is finished\n", "repaired",
         {"notice"}, &Counts::repaired, E::Success, E::Success},
        {Outcome::RepairCutShort, "m.map is in the middle of a repair that was cut short: mapscripts f finishes it\n",
         "cut short", {"error"}, &Counts::damaged, E::Damaged, E::Damaged},
        {Outcome::ChangedSinceCutShort,
         "m.map has changed since a repair of it was cut short: it is kept, and so is the repair beside it "
         "(.mapscripts-new)\nTo keep the map as it is now, delete m.map.mapscripts-new: the next run judges it "
         "afresh\n",
         "changed", {"error", "error"}, &Counts::keptBeside, E::CannotWrite, E::CannotWrite},
        {Outcome::NotOwnBeside,
         "m.map.mapscripts-new is not a file that mapscripts left, and the map beside it was left as it was: move "
         "that file away to check or repair the map\n",
         "in the way", {"error"}, &Counts::keptBeside, E::CannotWrite, E::CannotWrite},
        {Outcome::BegunBeside,
         "m.map.mapscripts-new is not a whole repair that mapscripts left, and the map beside it was left as it was: "
         "move that file away to check or repair the map (if the map is damaged, that file may be its repair, from "
         "mapscripts 1.4.0)\n",
         "in the way", {"error"}, &Counts::keptBeside, E::CannotWrite, E::CannotWrite},
        {Outcome::OldVersionRepair,
         "m.map.mapscripts-new holds the repair that a run of mapscripts 1.4.0 left, and .mapscripts-was its record: "
         "the map and both files were left as they are\nIf the map is damaged (move both files away to check it), "
         "rename m.map.mapscripts-new over it; if not, delete that file; either way delete the .mapscripts-was\n",
         "left by 1.4.0", {"error", "error"}, &Counts::keptBeside, E::CannotWrite, E::CannotWrite},
        {Outcome::OldVersionRecord,
         "m.map.mapscripts-was is a record that a run of mapscripts 1.4.0 left, without its repair, and the map "
         "beside it was left as it was: delete that file to check or repair the map\n",
         "left by 1.4.0", {"error"}, &Counts::keptBeside, E::CannotWrite, E::CannotWrite},
        {Outcome::LeftFromGoneMap,
         "m.map is left from a repair of a map that is no longer there: delete it, or put that map back beside it "
         "and repair it\n",
         "left over", {"warning"}, nullptr, E::Success, E::Success},
        {Outcome::HeldOpen, "m.map is open in another program and was left as it was\n", "held open", {"warning"},
         &Counts::unreadable, E::CannotOpen, E::CannotOpen},
        {Outcome::ReadOnly, "m.map was left as it was: you may not write it: check its permissions and owner\n",
         "read-only", {"warning"}, &Counts::unreadable, E::CannotOpen, E::CannotOpen},
        // The numbers each row is given below: the process, or the KiB.
        {Outcome::InUseByAnotherProgram, "m.map is in use by another program (process 4242)\n", "in use", {"warning"},
         &Counts::unreadable, E::CannotOpen, E::CannotOpen},
        {Outcome::NoRoom, "no room beside m.map for its repair: 4242 KiB free, 17 KiB needed\n", "no room",
         {"error"}, &Counts::unwritable, E::CannotWrite, E::CannotWrite},
    };
    return rows;
}

// Runs printResult for a fixed target and returns what it wrote to standard output. Googletest
// allows one capture of stdout at a time, so calls may follow one another but must not nest.
std::string printed(Format format, Listing listing, const TargetResult& result) {
    const Target target{"m.map", true, TargetKind::File};
    testing::internal::CaptureStdout();
    printResult(format, listing, target, result);
    // The capture works on the file descriptor, below the stdio buffer, so text still held in that
    // buffer has to be pushed out before the capture is read.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Every outcome that the table has, from the first up to the empty row
// behind the last.
std::vector<Outcome> everyOutcome() {
    std::vector<Outcome> outcomes;
    // The walk relies on outcomes numbered from 0 without gaps and on rowOf giving a null message
    // just past the last. A gap with a null message would end the list early, and without the
    // empty row the 8-bit counter would wrap from 255 to 0 and never stop.
    for (std::uint8_t value = 0; rowOf(static_cast<Outcome>(value)).message != nullptr; ++value) {
        outcomes.push_back(static_cast<Outcome>(value));
    }
    return outcomes;
}

TEST(OutcomeTable, EveryOutcomeSaysItsLinesVerdictAnnotationCountAndStatus) {
    std::set<Outcome> expected;
    for (const ExpectedRow& row : expectedRows()) {
        expected.insert(row.outcome);
    }
    // The checks further down run over the expected rows only, so this loop is what makes them
    // cover the whole table.
    for (const Outcome outcome : everyOutcome()) {
        EXPECT_TRUE(expected.count(outcome)) << "outcome " << int(outcome) << " has no expected row here";
    }
    for (const ExpectedRow& want : expectedRows()) {
        SCOPED_TRACE(want.verdict + ": " + want.text);
        TargetResult result;
        result.outcome = want.outcome;
        result.form = StorageForm::MapGzip;
        // The same two numbers go to each row, but only two expected texts show them:
        // InUseByAnotherProgram prints 4242 as the process, and NoRoom prints 4242 and 17 as KiB
        // free and needed.
        result.numbers = {{4242, 17}, 2};

        EXPECT_EQ(printed(Format::Text, Listing::NotClean, result), want.text);
        // The JSON message is only the last line of the text, without its newline, and a clean map
        // gets a sentence there though its text is empty. For CannotRestore the final newline is
        // cut, the one left is found, and "Can not restore file: m.map" follows it. For a single
        // line rfind gives npos, and npos + 1 wraps to 0, so the whole line is taken.
        const std::string lastLine = want.text.empty() ? "m.map is not bugged" : [&] {
            const std::string body = want.text.substr(0, want.text.size() - 1);
            return body.substr(body.rfind('\n') + 1);
        }();
        // Compared as raw text, so the order of the fields, the absence of spaces and the null
        // offset are all pinned. A clean map has its JSON line under this listing, while the text
        // and workflow formats print nothing for it.
        EXPECT_EQ(printed(Format::Json, Listing::NotClean, result),
                  R"({"path":"m.map","storage":"gzip","verdict":")" + want.verdict +
                      R"(","wrong_blocks":0,"stray_blocks":0,"offset":null,"message":")" + lastLine + "\"}\n");
        // Builds the expected commands by taking one line off the front of the text for each
        // level. ChangedSinceCutShort thus gives two error commands, the second carrying the
        // advice to delete the file beside the map.
        std::string commands;
        std::string rest = want.text;
        for (const std::string& level : want.levels) {
            const std::size_t end = rest.find('\n');
            commands += "::" + level + " file=m.map::" + rest.substr(0, end) + "\n";
            rest.erase(0, end + 1);
        }
        EXPECT_EQ(printed(Format::Github, Listing::NotClean, result), commands);
        // --quiet: a repaired or declined map, and a clean one, say nothing
        // in any format; one that needs attention says what it does anyway.
        const bool needsAttention =
            !want.levels.empty() && (want.levels.back() == "error" || want.levels.back() == "warning");
        for (const Format format : {Format::Text, Format::Json, Format::Github}) {
            const std::string quiet = printed(format, Listing::NeedingAttention, result);
            EXPECT_EQ(quiet, needsAttention ? printed(format, Listing::NotClean, result) : "");
        }

        // Fresh for each row, so a count seen below can only come from this one result. The file
        // itself is counted even when the row adds to nothing else, as with NoMapFiles.
        Counts counts;
        count(counts, result);
        EXPECT_EQ(counts.files, 1u);
        // Walks the counts by pointer to member, so that adding to a wrong count fails as well as
        // missing the right one. A null tally equals none of them, so all six must stay 0. Even
        // the Bugged row leaves bugged at 0 here, because that count follows foundBugged, which
        // this test does not set.
        for (std::uint64_t Counts::*field :
             {&Counts::bugged, &Counts::repaired, &Counts::damaged, &Counts::notMaps, &Counts::unreadable,
              &Counts::unwritable}) {
            EXPECT_EQ(counts.*field, field == want.tally ? 1u : 0u);
        }
        EXPECT_EQ(statusOf(want.outcome, true), want.statusNamed);
        EXPECT_EQ(statusOf(want.outcome, false), want.statusInFolder);
    }
}

// The page keys its advice and groups by the outcome's name, typed by the
// list in the module's interface: that list is the table's, name for name.
TEST(OutcomeTable, ThePagesListOfOutcomesIsTheTables) {
    std::ifstream types(MAPSCRIPTS_PAGE_TYPES);
    // An assertion, not an expectation: without the file the searches below would fail for a
    // reason that says nothing about the names. The path is streamed so that the failure shows
    // where it was looked for.
    ASSERT_TRUE(types) << MAPSCRIPTS_PAGE_TYPES;
    std::stringstream text;
    text << types.rdbuf();
    const std::string all = text.str();
    const std::size_t start = all.find("export type OutcomeName =");
    ASSERT_NE(start, std::string::npos);
    // The list runs from the declaration to its first semicolon. Were there no semicolon, the
    // length would be clamped to the end of the file, and quoted words further on would be taken
    // for names too.
    const std::string list = all.substr(start, all.find(';', start) - start);
    std::vector<std::string> listed;
    const std::regex quoted("\"([A-Za-z0-9]+)\"");
    // The iterator refers to both the string and the regex, so both are named variables that
    // outlive the loop. Group 1 is the name without its quotes.
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
        listed.push_back((*it)[1]);
    }
    std::vector<std::string> named;
    for (const Outcome outcome : everyOutcome()) {
        named.emplace_back(rowOf(outcome).name);
    }
    // Whole vectors are compared, so the order and any repeated name count as well: a name moved
    // in one list must move in the other.
    EXPECT_EQ(listed, named);
}

// The JSON Schema of the scan's lines (doc/) names every verdict of the
// table: a new outcome's lines would otherwise fail every check of them.
TEST(OutcomeTable, EveryVerdictIsInTheJsonSchema) {
    std::FILE* file = std::fopen(MAPSCRIPTS_SOURCE_DIR "/doc/mapscripts-scan.schema.json", "rb");
    ASSERT_NE(file, nullptr);
    std::string schema;
    char buffer[4096];
    // Ends when a read gives no bytes. The buffer has no terminating zero, so each piece is
    // appended by its length.
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        schema.append(buffer, got);
    }
    std::fclose(file);
    for (const Outcome outcome : everyOutcome()) {
        // The quotes are part of what is searched for. Without them "bugged" would be found inside
        // "not bugged", and a verdict absent from the schema could pass.
        const std::string verdict = "\"" + std::string(rowOf(outcome).verdict) + "\"";
        EXPECT_NE(schema.find(verdict), std::string::npos) << verdict << " is not in the schema";
    }
}

// A map found bugged says so first, unless the prompt did; it counts as
// bugged whatever became of it, and as not written, not as unreadable,
// when its repair could not be had or its file not opened for it.
TEST(OutcomeTable, ABuggedMapsOwnLineComesFirstAndItCountsAsBugged) {
    TargetResult result;
    result.outcome = Outcome::OutOfMemory;
    // Separate from the outcome: it records that the map was judged bugged before something else
    // went wrong, here the memory running out.
    result.foundBugged = true;
    EXPECT_EQ(printed(Format::Text, Listing::NotClean, result), "m.map is bugged\nNot enough memory for m.map\n");
    EXPECT_EQ(printed(Format::Github, Listing::NotClean, result),
              "::error file=m.map::m.map is bugged\n::warning file=m.map::Not enough memory for m.map\n");
    Counts counts;
    count(counts, result);
    EXPECT_EQ(counts.bugged, 1u);
    // In the table OutOfMemory adds to unreadable. A map already found bugged has been read, so
    // the same outcome moves to unwritable.
    EXPECT_EQ(counts.unreadable, 0u);
    EXPECT_EQ(counts.unwritable, 1u);

    // A map that another program holds, or that may not be written: read
    // and found bugged, it could not be written; held from the start, it
    // could not be read.
    for (const Outcome untouchable : {Outcome::HeldOpen, Outcome::ReadOnly, Outcome::InUse, Outcome::CannotOpen}) {
        // Both passes use the same outcome and differ only in foundBugged, which shows that this
        // flag alone moves the map from one count to the other.
        for (const bool read : {true, false}) {
            SCOPED_TRACE(std::to_string(int(untouchable)) + (read ? ", found bugged" : ", not read"));
            result.outcome = untouchable;
            result.foundBugged = read;
            Counts untouched;
            count(untouched, result);
            EXPECT_EQ(untouched.bugged, read ? 1u : 0u);
            EXPECT_EQ(untouched.unwritable, read ? 1u : 0u);
            EXPECT_EQ(untouched.unreadable, read ? 0u : 1u);
        }
    }
    // The last pass of the loop left this false. It is set again so that the lines missing below
    // are missing because of the prompt, not because the map was never found bugged.
    result.foundBugged = true;

    result.outcome = Outcome::Declined;
    // The prompt has already told the user that the map is bugged. Declined therefore prints its
    // own line alone, and Bugged, whose only line would repeat the prompt, prints nothing.
    result.asked = true;
    EXPECT_EQ(printed(Format::Text, Listing::NotClean, result), "m.map is left as it was\n");
    result.outcome = Outcome::Bugged;
    EXPECT_EQ(printed(Format::Text, Listing::NotClean, result), "");
}

TEST(OutcomeTable, TheJsonLineGivesWhereADamagedMapsWalkStopped) {
    TargetResult result;
    result.outcome = Outcome::Damaged;
    result.form = StorageForm::Uncompressed;
    // Once set, the offset appears as a bare number. The table test leaves it unset and expects
    // null, for its Damaged row too.
    result.damagedAt = 1272;
    EXPECT_EQ(printed(Format::Json, Listing::NotClean, result),
              R"({"path":"m.map","storage":"uncompressed","verdict":"damaged","wrong_blocks":0,"stray_blocks":0,)"
              R"("offset":1272,"message":"m.map is damaged"})"
              "\n");
}

TEST(Settings, AreResolvedOnceFromTheOptionsTheConsoleAndTheCores) {
    // One call of resolveSettings: the inputs come first, then the mode and the number of jobs
    // expected from them.
    struct Case {
        const char* name;
        Options options;
        std::size_t targets;
        bool interactive;
        unsigned cores;
        Mode mode;
        unsigned jobs;
    };
    // Gives default options with only the mode set, so a case can state it in place.
    const auto withMode = [](Mode mode) {
        Options options;
        options.mode = mode;
        return options;
    };
    Options json;
    json.format = Format::Json;
    Options threeJobs;
    threeJobs.jobs = 3;
    // Without --jobs the number of jobs is the smaller of cores and targets, but at least 1: 8
    // cores and 2 targets give 2, no targets give 1, and 0 cores, meaning unknown, give 1. With
    // --jobs 3 the 8 cores no longer matter. Asking needs both a terminal and a format other than
    // JSON, unless a mode was given.
    const std::vector<Case> cases = {
        {"no mode on a terminal asks", {}, 10, true, 4, Mode::Ask, 4},
        {"no mode elsewhere checks", {}, 10, false, 4, Mode::Check, 4},
        {"JSON on a terminal checks", json, 10, true, 4, Mode::Check, 4},
        {"a mode given is kept", withMode(Mode::Fix), 10, true, 4, Mode::Fix, 4},
        {"no more jobs than targets", {}, 2, false, 8, Mode::Check, 2},
        {"one job for no target", {}, 0, false, 8, Mode::Check, 1},
        {"one job when the cores are unknown", {}, 10, false, 0, Mode::Check, 1},
        {"--jobs over the cores", threeJobs, 10, false, 8, Mode::Check, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The console and the cores are passed in as plain values, so the cases run the same on
        // any machine, with or without a terminal.
        const Settings settings = resolveSettings(c.options, c.targets, c.interactive, c.cores);
        EXPECT_EQ(settings.mode, c.mode);
        EXPECT_EQ(settings.jobs, c.jobs);
        // The format is carried over as given; it influences the mode but is not itself changed.
        EXPECT_EQ(settings.format, c.options.format);
    }
}

}  // namespace
}  // namespace mapscripts::scan

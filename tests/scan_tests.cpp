// mapscripts-scan on a tree of maps built in a temporary folder: its exact
// standard output in each format, its exit status, an empty standard
// error, and every file's bytes afterwards, compared with what the built
// mapscripts writes for the same map.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "map_builder.h"
#include "run_tool.h"
#include "worked_example.h"

namespace {

using mapbuild::Bytes;
using mapbuild::MapBuilder;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

// The list gives each of the five sequences its number of scripts. The textconv test prints the
// same image back: none in the first, 3 in the second, none in the third, 17 in the fourth and 2
// in the fifth. The 17 matter, since they take two blocks, one with 16 scripts used and one with
// 1, so a clean map with a second block is covered too.
Bytes cleanImage() {
    MapBuilder map;
    mapbuild::sections::clean(map, {0, 3, 0, 17, 2});
    return map.noise(100, 1).image();
}

// The seed goes to noise() alone, so the script sections are the same for any seed, and so are the
// counts that the JSON tests expect: 2 wrong blocks and 1 stray block. Files given seeds of their
// own can be told apart afterwards, and a test that compares a file must name the seed it was
// written with.
Bytes buggedImage(std::uint32_t seed = 2) {
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    return map.noise(100, seed).image();
}

// The worked example as the repair leaves it.
Bytes repairedImage(std::uint32_t seed = 2) {
    // To be compared with a repaired file it needs the seed of the buggedImage() that the file was
    // made from: the repair changes the script section, and the noise has to come out byte for
    // byte the same.
    MapBuilder map;
    mapbuild::sections::repairedWorkedExample(map);
    return map.noise(100, seed).image();
}

// The gzip file that `gzip -9` writes with a name: another header than the
// template's.
Bytes underAnotherHeader(const Bytes& image) {
    // The edits below count on a member that starts with gzip's plain ten-byte header, no optional
    // field after it. The CRC-32 and length at the end cover the unpacked data alone, so changing
    // the header leaves the member valid.
    Bytes file = mapbuild::gzipMember(image, 9);
    // Byte 3 holds gzip's flags, and 0x08 says that a file name follows the header. Without the
    // name inserted below, a reader would take the compressed data up to its first zero byte for
    // that name.
    file[3] = 0x08;
    // Byte 8 holds the extra flags, where 2 stands for the slowest and strongest compression, as
    // level 9 is marked.
    file[8] = 0x02;
    // The zero at the end is part of the field: gzip ends the name with it, and the compressed
    // data starts at the byte after.
    const Bytes name = {'n', '.', 'm', 'a', 'p', 0};
    file.insert(file.begin() + 10, name.begin(), name.end());
    return file;
}

// A string and not a char, so that it can be added to other strings; joined() takes its first
// character.
std::string separator() { return testing_support::runsWindowsBuild() ? "\\" : "/"; }

// `path` with '/' written as the platform's separator, as the scan joins.
std::string joined(std::string path) {
    // Each '/' in the text is changed, not just those of a path, so whole expected outputs may be
    // passed through it as long as they hold no '/' that the scan prints as it is. On a platform
    // whose separator is '/', the text comes back unchanged.
    for (char& c : path) {
        if (c == '/') c = separator()[0];
    }
    return path;
}

// The program and the working folder are set here over whatever the options held; input,
// closeInput, unprivileged and the rest stay as the caller set them. Because the run starts in
// `folder`, tests can name relative paths, and the output holds "maps/bugged.map" with no trace of
// the temporary folder's own name, which lets expected outputs be written out in full.
RunResult runScan(const std::vector<std::string>& args, const std::string& folder, RunOptions options = {}) {
    options.program = testing_support::scanPath();
    options.workingDirectory = folder;
    return testing_support::runTool(args, options);
}

// The tree of a mod's maps in every form and state, below `root`/maps:
//   maps/a clean.map        gzip, the template, clean
//   maps/bugged.map         gzip, the template, bugged
//   maps/clean-raw.map      uncompressed, clean
//   maps/damaged.map        gzip, its CRC-32 wrong
//   maps/named.map          gzip under another header, bugged
//   maps/notes.map          text
//   maps/old.map            gzip, version 19
//   maps/readme.txt         no map's name: not judged
//   maps/sub/deeper/x.map   gzip, the template, bugged
//   maps/.git/hidden.map    in a hidden folder: not judged
//   maps/Ärger.MAP          uncompressed, bugged; its name's case aside
struct Tree {
    // A test that runs --fix changes these files, so a test that repairs more than once builds a
    // new Tree in a new TempDir for each run.
    explicit Tree(const TempDir& dir) : root(dir.path()) {
        // The folders come first, since the files written below go into them and write() makes no
        // folder.
        std::filesystem::create_directories(root + "/maps/sub/deeper");
        std::filesystem::create_directories(root + "/maps/.git");
        Bytes damaged = mapbuild::gzipMember(buggedImage());
        // A gzip member ends in four bytes of CRC-32 and four of length, so size() - 8 is the
        // first byte of the CRC-32. One bit flipped there leaves the compressed data and the
        // length as they were, and the checksum alone gives the damage away.
        damaged[damaged.size() - 8] ^= 1;
        write("a clean.map", mapbuild::gzipMember(cleanImage()));
        write("bugged.map", mapbuild::gzipMember(buggedImage()));
        write("clean-raw.map", cleanImage());
        write("damaged.map", damaged);
        write("named.map", underAnotherHeader(buggedImage(3)));
        write("notes.map", {'m', 'o', 'd', '\n'});
        // Just the version is set and no script section is added: the verdict has to come from the
        // version, before any script is looked at.
        write("old.map", mapbuild::gzipMember(MapBuilder({.version = 19}).image()));
        write("readme.txt", {'h', 'i', '\n'});
        write("sub/deeper/x.map", mapbuild::gzipMember(buggedImage(4)));
        write(".git/hidden.map", mapbuild::gzipMember(buggedImage()));
        // The two bytes C3 84 are the UTF-8 form of the first letter. C3 is above every ASCII
        // byte, so in path order this name comes after all the others, which is why it ends the
        // expected lists. The 'r' that follows is no hexadecimal digit, so the escape stops where
        // it should.
        write("\xC3\x84rger.MAP", buggedImage(5));
    }

    // The name is taken from maps/ and its folder must be there already; a name such as
    // "../other/text.map" reaches a folder beside maps/. ASSERT_TRUE returns from the function it
    // stands in, so after a file that can't be written the test is marked failed but the caller
    // goes on with its next line.
    void write(const std::string& name, const Bytes& bytes) const {
        ASSERT_TRUE(mapbuild::writeFile((root + "/maps/" + name).c_str(), bytes));
    }
    [[nodiscard]] Bytes read(const std::string& name) const {
        return mapbuild::readFile((root + "/maps/" + name).c_str());
    }

    std::string root;
};

// The same eleven files that the constructor of Tree writes, to be kept in step with it: the
// repair test goes through this list to age the files and to prove which ones stayed untouched,
// and a file missing here would escape both. The names are relative to maps/, as read() and
// write() take them.
const char* const kNames[] = {"a clean.map", "bugged.map", "clean-raw.map", "damaged.map", "named.map", "notes.map",
                              "old.map", "readme.txt", "sub/deeper/x.map", ".git/hidden.map", "\xC3\x84rger.MAP"};

// What `mapscripts f` writes for `file`, run on a copy.
Bytes writtenByMapscripts(const Bytes& file) {
    // The copy lies in a folder of its own, so the file that the scan repaired is not touched and
    // the two results can be compared. The bytes are read into the return value before `dir` is
    // destroyed at the end of the function.
    const TempDir dir;
    const std::string path = dir.write("copy.map", file);
    const RunResult result = testing_support::runTool({"f", path});
    EXPECT_EQ(result.exitStatus, 0);
    return mapbuild::readFile(path.c_str());
}

// Each string gets a line end, the last one too, as the scan ends its summary with one.
std::string lines(std::initializer_list<std::string> each) {
    std::string all;
    for (const std::string& line : each) {
        all += line + "\n";
    }
    return all;
}

std::string at(const std::string& name) { return joined("maps/" + name); }

// `text` as a JSON string holds it: a Windows path's backslashes doubled.
std::string inJson(std::string text) {
    // After a backslash is doubled the search goes on two places further, past the pair. For a\b
    // the match is at 1, the text becomes a\\b and the search resumes at 3, at the b; a step of
    // one would find the new backslash again and never end. Quotes and control characters are not
    // escaped, so this suits plain names only.
    for (std::size_t found = 0; (found = text.find('\\', found)) != std::string::npos; found += 2) {
        text.insert(found, 1, '\\');
    }
    return text;
}

TEST(ScanOutput, SaysWhatEachMapIsInEachFormatInPathOrder) {
    // Nine of the eleven files are judged, as readme.txt and the one in the hidden folder are
    // passed over. Four bugged, one damaged and two that are no maps make seven; the two clean
    // maps have no count of their own and show just in the total.
    const std::string summary = "Files: 9, bugged: 4, repaired: 0, damaged: 1, not maps: 2, could not be read: 0";
    const std::string x = at("sub/deeper/x.map");
    const std::string u = at("\xC3\x84rger.MAP");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    // Clean maps are named in the text format only with --all, never in the github format, and in
    // JSON without being asked for. The JSON lines are pieced together from raw strings:
    // R"({"path":")" is the text {"path":" and the next piece starts with the closing quote. The
    // format is given once as --format=json and once as two arguments, so both spellings are
    // covered.
    const std::vector<Case> cases = {
        {"text",
         {"--check", "maps"},
         lines({at("bugged.map") + " is bugged", at("damaged.map") + " is damaged", at("named.map") + " is bugged",
                at("notes.map") + " is not gzip archive", at("old.map") + " is not Fallout2 map", x + " is bugged",
                u + " is bugged", summary})},
        {"text, every map",
         {"--check", "--all", "maps"},
         lines({at("a clean.map") + " is not bugged", at("bugged.map") + " is bugged",
                at("clean-raw.map") + " is not bugged", at("damaged.map") + " is damaged",
                at("named.map") + " is bugged", at("notes.map") + " is not gzip archive",
                at("old.map") + " is not Fallout2 map", x + " is bugged", u + " is bugged", summary})},
        {"json",
         {"--check", "--format=json", "maps"},
         lines({R"({"path":")" + inJson(at("a clean.map")) +
                    R"(","storage":"gzip","verdict":"not bugged","wrong_blocks":0,"stray_blocks":0,"offset":null,"message":")" +
                    inJson(at("a clean.map")) + R"( is not bugged"})",
                R"({"path":")" + inJson(at("bugged.map")) +
                    R"(","storage":"gzip","verdict":"bugged","wrong_blocks":2,"stray_blocks":1,"offset":null,"message":")" +
                    inJson(at("bugged.map")) + R"( is bugged"})",
                R"({"path":")" + inJson(at("clean-raw.map")) +
                    R"(","storage":"uncompressed","verdict":"not bugged","wrong_blocks":0,"stray_blocks":0,"offset":null,"message":")" +
                    inJson(at("clean-raw.map")) + R"( is not bugged"})",
                R"({"path":")" + inJson(at("damaged.map")) +
                    R"(","storage":"gzip","verdict":"damaged","wrong_blocks":0,"stray_blocks":0,"offset":null,"message":")" +
                    inJson(at("damaged.map")) + R"( is damaged"})",
                R"({"path":")" + inJson(at("named.map")) +
                    R"(","storage":"gzip","verdict":"bugged","wrong_blocks":2,"stray_blocks":1,"offset":null,"message":")" +
                    inJson(at("named.map")) + R"( is bugged"})",
                R"({"path":")" + inJson(at("notes.map")) +
                    R"(","storage":null,"verdict":"not a map","wrong_blocks":0,"stray_blocks":0,"offset":null,"message":")" +
                    inJson(at("notes.map")) + R"( is not gzip archive"})",
                R"({"path":")" + inJson(at("old.map")) +
                    R"(","storage":"gzip","verdict":"not Fallout2 map","wrong_blocks":0,"stray_blocks":0,"offset":null,"message":")" +
                    inJson(at("old.map")) + R"( is not Fallout2 map"})",
                R"({"path":")" + inJson(x) +
                    R"(","storage":"gzip","verdict":"bugged","wrong_blocks":2,"stray_blocks":1,"offset":null,"message":")" +
                    inJson(x) + R"( is bugged"})",
                R"({"path":")" + inJson(u) +
                    R"(","storage":"uncompressed","verdict":"bugged","wrong_blocks":2,"stray_blocks":1,"offset":null,"message":")" +
                    inJson(u) + R"( is bugged"})",
                R"({"summary":{"format":1,"files":9,"bugged":4,"repaired":0,"damaged":1,"not_maps":2,"unreadable":0,)"
                R"("stopped":false,"not_scanned":0,"unwritable":0,"still_bugged":4}})"})},
        {"github",
         {"--check", "--format", "github", "maps"},
         lines({"::error file=" + at("bugged.map") + "::" + at("bugged.map") + " is bugged",
                "::error file=" + at("damaged.map") + "::" + at("damaged.map") + " is damaged",
                "::error file=" + at("named.map") + "::" + at("named.map") + " is bugged",
                "::warning file=" + at("notes.map") + "::" + at("notes.map") + " is not gzip archive",
                "::warning file=" + at("old.map") + "::" + at("old.map") + " is not Fallout2 map",
                "::error file=" + x + "::" + x + " is bugged", "::error file=" + u + "::" + u + " is bugged",
                summary})},
    };
    // One tree serves all the cases, which is possible because each of them runs with --check and
    // so leaves the files for the next.
    const TempDir dir;
    const Tree tree(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With eight jobs the maps may be finished in any order, and the expected text is still
        // the same as with one: results have to be put back into path order before they are
        // printed.
        for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
            SCOPED_TRACE(jobs);
            std::vector<std::string> args = c.args;
            // The option goes in front because the cases end with their PATH, and the list is
            // copied first so that the second round doesn't find the first round's --jobs in it.
            args.insert(args.begin(), jobs);
            const RunResult result = runScan(args, dir.path());
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(result.err, "");
            // The damaged map is the worst.
            EXPECT_EQ(result.exitStatus, 4);
        }
    }
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(tree.read(name).empty());
    }
}

TEST(ScanOutput, EscapesWhatWorkflowCommandsAndJsonWouldReadOtherwise) {
    struct Case {
        const char* name;
        std::string file;
        std::string annotation;
        std::string json;
        // A Windows name holds no ':', '"', '\\' or line end.
        bool onWindows;
    };
    // In a workflow command a property such as file= needs more escaping than the message: '%', CR
    // and LF become %25, %0D and %0A in both, while ',' and ':' become %2C and %3A in file= alone,
    // where they would end the value. In JSON each byte that is not valid UTF-8 becomes U+FFFD (EF
    // BF BD), and path_bytes then gives the real name in hexadecimal: caf, E9, .map is 636166 e9
    // 2e6d6170. A valid name has no path_bytes.
    const std::vector<Case> cases = {
        {"percent and comma", "100%, done.map", "::error file=100%25%2C done.map::100%25, done.map is bugged",
         R"({"path":"100%, done.map","storage":"gzip","verdict":"bugged","wrong_blocks":2,"stray_blocks":1,"offset":null,)"
         R"("message":"100%, done.map is bugged"})",
         true},
        {"colon, line end, quote and backslash", "a:b\n\"q\\.map",
         "::error file=a%3Ab%0A\"q\\.map::a:b%0A\"q\\.map is bugged",
         R"({"path":"a:b\u000a\"q\\.map","storage":"gzip","verdict":"bugged","wrong_blocks":2,"stray_blocks":1,"offset":null,)"
         R"("message":"a:b\u000a\"q\\.map is bugged"})",
         false},
        {"a byte that begins no UTF-8 character", "caf\xE9.map", "::error file=caf\xE9.map::caf\xE9.map is bugged",
         "{\"path\":\"caf\xEF\xBF\xBD.map\",\"path_bytes\":\"636166e92e6d6170\",\"storage\":\"gzip\","
         "\"verdict\":\"bugged\",\"wrong_blocks\":2,\"stray_blocks\":1,\"offset\":null,\"message\":\"caf\xEF\xBF\xBD.map is bugged\"}",
         false},
        {"the last control character, and a carriage return", "a\x1F\rb.map",
         "::error file=a\x1F%0Db.map::a\x1F%0Db.map is bugged",
         R"({"path":"a\u001f\u000db.map","storage":"gzip","verdict":"bugged","wrong_blocks":2,"stray_blocks":1,"offset":null,)"
         R"("message":"a\u001f\u000db.map is bugged"})",
         false},
        {"an overlong sequence, which spells '/' in three bytes", "o\xE0\x80\xAF.map",
         "::error file=o\xE0\x80\xAF.map::o\xE0\x80\xAF.map is bugged",
         "{\"path\":\"o\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.map\",\"path_bytes\":\"6fe080af2e6d6170\",\"storage\":\"gzip\","
         "\"verdict\":\"bugged\",\"wrong_blocks\":2,\"stray_blocks\":1,\"offset\":null,"
         "\"message\":\"o\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.map is bugged\"}",
         false},
        {"a UTF-16 surrogate, which UTF-8 holds none of", "s\xED\xA0\x80.map",
         "::error file=s\xED\xA0\x80.map::s\xED\xA0\x80.map is bugged",
         "{\"path\":\"s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.map\",\"path_bytes\":\"73eda0802e6d6170\",\"storage\":\"gzip\","
         "\"verdict\":\"bugged\",\"wrong_blocks\":2,\"stray_blocks\":1,\"offset\":null,"
         "\"message\":\"s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.map is bugged\"}",
         false},
        {"valid UTF-8 of two and four bytes, kept whole", "\xC3\x84rger \xF0\x9F\x97\xBA.map",
         "::error file=\xC3\x84rger \xF0\x9F\x97\xBA.map::\xC3\x84rger \xF0\x9F\x97\xBA.map is bugged",
         "{\"path\":\"\xC3\x84rger \xF0\x9F\x97\xBA.map\",\"storage\":\"gzip\",\"verdict\":\"bugged\","
         "\"wrong_blocks\":2,\"stray_blocks\":1,\"offset\":null,\"message\":\"\xC3\x84rger \xF0\x9F\x97\xBA.map is bugged\"}",
         true},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names that a Windows file system can't hold are passed over here, before dir.write()
        // would try to make such a file.
        if (testing_support::runsWindowsBuild() && !c.onWindows) {
            continue;
        }
        // The files of earlier cases stay in the folder. They don't disturb the counts, because
        // each run names its one file and not the folder.
        dir.write(c.file, mapbuild::gzipMember(buggedImage()));
        const RunResult github = runScan({"--check", "--format=github", c.file}, dir.path());
        EXPECT_EQ(github.out, c.annotation +
                                  "\nFiles: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n");
        EXPECT_EQ(github.exitStatus, 1);
        const RunResult json = runScan({"--check", "--format=json", c.file}, dir.path());
        EXPECT_EQ(json.out.substr(0, json.out.find('\n')), c.json);
    }
}

// Fallout 1's maps, which mods bring in as they are, and the pointers that
// Git LFS leaves where maps should be: each judged alike in any form, in a
// folder or named.
TEST(ScanStorage, NamesFallout1MapsInEveryFormAndGitLfsPointersWhereverTheyAre) {
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/old");
    // A single image is stored in two forms, packed and plain, so that a different answer could
    // come from the storage alone.
    const Bytes fallout1 = MapBuilder({.version = 19}).image();
    // The three lines of a Git LFS pointer: version, object id and size. The scan has to know the
    // pointer by this text, as the file's name ends in .map like any map's.
    const std::string pointer =
        "version https://git-lfs.github.com/spec/v1\n"
        "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n";
    dir.write("old/f1-gzip.map", mapbuild::gzipMember(fallout1));
    dir.write("old/f1-raw.map", fallout1);
    dir.write("old/lfs.map", {pointer.begin(), pointer.end()});
    const std::string lfs =
        " is a Git LFS pointer, not the map: fetch the maps with git lfs pull (or actions/checkout with lfs: true)";
    // The storage is passed with its quotes, or as a bare null, because JSON writes null without
    // quotes. The name is joined for the platform first and then escaped, in that order: the other
    // way round, the backslashes put in for '/' would stay single.
    const auto json = [&](const std::string& name, const std::string& storage, const std::string& verdict,
                          const std::string& message) {
        return R"({"path":")" + inJson(joined(name)) + R"(","storage":)" + storage + R"(,"verdict":")" + verdict +
               R"(","wrong_blocks":0,"stray_blocks":0,"offset":null,"message":")" + inJson(joined(name)) + message +
               "\"}\n";
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const std::string three = "Files: 3, bugged: 0, repaired: 0, damaged: 0, not maps: 3, could not be read: 0\n";
    const std::string one = "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n";
    // The status shows how a file was reached. Version 19 maps found in a folder give 0, and the
    // same map named on the command line gives 3. The pointer gives 3 either way, since a map
    // should have been there. That is why --exclude=lfs.map brings the folder's status from 3 down
    // to 0.
    const std::vector<Case> cases = {
        {"in a folder: only the pointer fails the run", {"old"},
         joined("old/f1-gzip.map") + " is not Fallout2 map\n" + joined("old/f1-raw.map") + " is not Fallout2 map\n" +
             joined("old/lfs.map") + lfs + "\n" + three,
         3},
        {"JSON Lines", {"--format=json", "old"},
         json("old/f1-gzip.map", R"("gzip")", "not Fallout2 map", " is not Fallout2 map") +
             json("old/f1-raw.map", R"("uncompressed")", "not Fallout2 map", " is not Fallout2 map") +
             json("old/lfs.map", "null", "lfs pointer", lfs) +
             R"({"summary":{"format":1,"files":3,"bugged":0,"repaired":0,"damaged":0,"not_maps":3,"unreadable":0,)"
             R"("stopped":false,"not_scanned":0,"unwritable":0,"still_bugged":0}})" "\n",
         3},
        {"workflow commands: the pointer an error", {"--format=github", "old"},
         "::warning file=" + joined("old/f1-gzip.map") + "::" + joined("old/f1-gzip.map") + " is not Fallout2 map\n" +
             "::warning file=" + joined("old/f1-raw.map") + "::" + joined("old/f1-raw.map") + " is not Fallout2 map\n" +
             "::error file=" + joined("old/lfs.map") + "::" + joined("old/lfs.map") + lfs + "\n" + three,
         3},
        {"Fallout 1, gzip, named", {joined("old/f1-gzip.map")}, joined("old/f1-gzip.map") + " is not Fallout2 map\n" + one,
         3},
        {"Fallout 1, uncompressed, named, as its gzip copy", {joined("old/f1-raw.map")},
         joined("old/f1-raw.map") + " is not Fallout2 map\n" + one, 3},
        {"Fallout 1 alone in a folder", {"--exclude=lfs.map", "old"},
         joined("old/f1-gzip.map") + " is not Fallout2 map\n" + joined("old/f1-raw.map") + " is not Fallout2 map\n" +
             "Files: 2, bugged: 0, repaired: 0, damaged: 0, not maps: 2, could not be read: 0\n",
         0},
        {"the pointer, repaired by nothing", {"--fix", joined("old/lfs.map")}, joined("old/lfs.map") + lfs + "\n" + one,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = runScan(c.args, dir.path());
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitStatus, c.status);
    }
    // Checked once, after all the cases: the last of them runs --fix on the pointer, and neither
    // it nor the uncompressed map may have been written to.
    EXPECT_EQ(mapbuild::readFile((dir.path() + "/old/f1-raw.map").c_str()), fallout1);
    EXPECT_EQ(mapbuild::readFile((dir.path() + "/old/lfs.map").c_str()), Bytes(pointer.begin(), pointer.end()));
}

// The expected bytes come from running mapscripts itself on the same input and not from a stored
// result, so the two programs are held to each other whatever the compressor writes.
TEST(ScanRepair, WritesWhatMapscriptsWritesAndLeavesTheRestAlone) {
    const TempDir dir;
    const Tree tree(dir);
    // Every file an hour old, so that a rewrite would show in its time.
    for (const char* name : kNames) {
        const std::string path = tree.root + "/maps/" + name;
        // The two entries are the access time and the modification time, with the nanoseconds at
        // zero. A repair within the same tick of the clock as the file's creation would otherwise
        // leave a time that can't be told from the old one.
        const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    }
    // This list and `untouched` are both filled in the order of kNames, so index i means the same
    // file in each of them in the comparison below. The times are taken after the ageing above;
    // reading the bytes afterwards doesn't alter a modification time.
    std::vector<std::pair<std::string, struct stat>> before;
    for (const char* name : kNames) {
        struct stat status {};
        stat((tree.root + "/maps/" + name).c_str(), &status);
        before.emplace_back(name, status);
    }
    std::vector<Bytes> untouched;
    for (const char* name : kNames) {
        untouched.push_back(tree.read(name));
    }

    const RunResult result = runScan({"--fix", "maps"}, dir.path());
    // Each repaired map has two lines, what it was and what became of it, and counts both as
    // bugged and as repaired. With all four repaired the status is still 4, for the damaged map
    // that no repair can help.
    EXPECT_EQ(result.out,
              lines({at("bugged.map") + " is bugged", at("bugged.map") + " is repaired",
                     at("damaged.map") + " is damaged", at("named.map") + " is bugged",
                     at("named.map") + " is repaired, and now has the map header",
                     at("notes.map") + " is not gzip archive", at("old.map") + " is not Fallout2 map",
                     at("sub/deeper/x.map") + " is bugged", at("sub/deeper/x.map") + " is repaired",
                     at("\xC3\x84rger.MAP") + " is bugged", at("\xC3\x84rger.MAP") + " is repaired",
                     "Files: 9, bugged: 4, repaired: 4, damaged: 1, not maps: 2, could not be read: 0"}));
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.err, "");

    // The seeds are those that Tree used: 2 by default for bugged.map and 4 for sub/deeper/x.map.
    // A wrong seed here would fail the test even with a correct repair.
    EXPECT_EQ(tree.read("bugged.map"), writtenByMapscripts(mapbuild::gzipMember(buggedImage())));
    EXPECT_EQ(tree.read("sub/deeper/x.map"), writtenByMapscripts(mapbuild::gzipMember(buggedImage(4))));
    // Under another header: what mapscripts writes for its template-header copy.
    EXPECT_EQ(tree.read("named.map"), writtenByMapscripts(mapbuild::gzipMember(buggedImage(3))));
    // The line above proves the packed bytes equal to those of mapscripts; this one unpacks them
    // and compares with the known answer, so an error that both programs shared would still show.
    EXPECT_EQ(mapbuild::gunzip(tree.read("named.map")), repairedImage(3));
    // Uncompressed: the repaired map, uncompressed.
    EXPECT_EQ(tree.read("\xC3\x84rger.MAP"), repairedImage(5));

    // Seven of the eleven files are not in this list. They must keep both their bytes and their
    // times, so writing a file again with the same content fails the test as well.
    const std::vector<std::string> repaired = {"bugged.map", "named.map", "sub/deeper/x.map", "\xC3\x84rger.MAP"};
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string& name = before[i].first;
        if (std::find(repaired.begin(), repaired.end(), name) != repaired.end()) {
            continue;
        }
        SCOPED_TRACE(name);
        EXPECT_EQ(tree.read(name), untouched[i]);
        struct stat after {};
        // The time is compared down to the nanosecond, where the ageing put a zero: a rewrite
        // would have to hit both parts to go unseen.
        stat((tree.root + "/maps/" + name).c_str(), &after);
        EXPECT_EQ(after.st_mtim.tv_sec, before[i].second.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before[i].second.st_mtim.tv_nsec);
    }

    // Repaired, every map is clean: only what is no map, or damaged, is left.
    const RunResult again = runScan({"--check", "maps"}, dir.path());
    EXPECT_EQ(again.out, lines({at("damaged.map") + " is damaged", at("notes.map") + " is not gzip archive",
                                at("old.map") + " is not Fallout2 map",
                                "Files: 9, bugged: 0, repaired: 0, damaged: 1, not maps: 2, could not be read: 0"}));
}

TEST(ScanRepair, GivesTheSameOutputAndFilesForAnyNumberOfJobs) {
    std::vector<std::string> outputs;
    std::vector<std::vector<Bytes>> files;
    // Each number of jobs gets a fresh tree, as --fix changes the files. The outputs can be
    // compared although the temporary folders differ, because the paths in them start at maps.
    for (const char* jobs : {"1", "8"}) {
        const TempDir dir;
        const Tree tree(dir);
        std::filesystem::create_directories(tree.root + "/maps/many");
        for (int i = 0; i < 24; ++i) {
            // Of the 24 maps each third one, 0, 3, 6 and so on, is uncompressed, eight in all, and
            // the other sixteen are packed, which mixes the two ways of repair among the jobs. The
            // number serves as the seed, so no two of these maps are meant to be alike, and a
            // result written to the wrong file would show.
            tree.write("many/" + std::to_string(i) + ".map",
                       i % 3 == 0 ? buggedImage(static_cast<std::uint32_t>(i))
                                  : mapbuild::gzipMember(buggedImage(static_cast<std::uint32_t>(i))));
        }
        const RunResult result = runScan({"--fix", "--jobs", jobs, "--format=json", "maps"}, dir.path());
        // The damaged map that belongs to every Tree sets the status, though all the bugged ones
        // are repaired.
        EXPECT_EQ(result.exitStatus, 4);
        outputs.push_back(result.out);
        files.emplace_back();
        for (int i = 0; i < 24; ++i) {
            files.back().push_back(tree.read("many/" + std::to_string(i) + ".map"));
        }
    }
    // The two runs are compared with each other and not with an expected text. The last check
    // below makes sure that they are not alike merely because neither repaired anything.
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_NE(outputs[0].find(R"("verdict":"repaired")"), std::string::npos);
}

TEST(ScanExitStatus, IsTheWorstOfWhatMapscriptsWouldSayOfEachMap) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // A clean map is counted but not named without --all, so the summary is all that its run
    // prints.
    const std::string none = "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n";
    // The statuses seen here are 0 for a clean map, 1 for a bugged one, 2 for a file that can't be
    // read, 3 for a named file that is no map and 4 for a damaged one. A file that is named and
    // also lies in a named folder is judged once, and it counts as named whether it comes before
    // or after the folder. After "--", the text --check is a file's name. No case gives a mode,
    // apart from the one that checks with --check.
    const std::vector<Case> cases = {
        {"a clean map named", {"maps/a clean.map"}, none, 0},
        {"an uncompressed clean map named", {"maps/clean-raw.map"}, none, 0},
        {"a bugged map checked", {"--check", "maps/bugged.map"},
         "maps/bugged.map is bugged\nFiles: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n",
         1},
        {"an uncompressed bugged map, as its gzip copy", {"maps/\xC3\x84rger.MAP"},
         "maps/\xC3\x84rger.MAP is bugged\n"
         "Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n",
         1},
        {"a text file named", {"maps/notes.map"},
         "maps/notes.map is not gzip archive\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n",
         3},
        {"a text file named whatever its name", {"maps/readme.txt"},
         "maps/readme.txt is not gzip archive\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n",
         3},
        {"version 19 named", {"maps/old.map"},
         "maps/old.map is not Fallout2 map\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n",
         3},
        {"a damaged map named", {"maps/damaged.map"},
         "maps/damaged.map is damaged\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 1, not maps: 0, could not be read: 0\n",
         4},
        {"a missing file", {"maps/missing.map"},
         "Can not open file: maps/missing.map\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 1\n",
         2},
        {"a missing file after the end of the options", {"--", "--check"},
         "Can not open file: --check\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 1\n",
         2},
        {"a text file named before the folder that holds it", {"other/text.map", "other"},
         "other/text.map is not gzip archive\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n",
         3},
        {"a text file named after the folder that holds it", {"other", "other/text.map"},
         "other/text.map is not gzip archive\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n",
         3},
        {"no map found in a folder is 0", {"maps/sub/deeper", "maps/a clean.map"},
         "maps/sub/deeper/x.map is bugged\n"
         "Files: 2, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n",
         1},
    };
    const TempDir dir;
    const Tree tree(dir);
    std::filesystem::create_directories(dir.path() + "/other");
    // The path leads out of maps/ to the folder made on the line before, so the tree's own counts
    // are not changed by this file.
    tree.write("../other/text.map", {'x'});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            // The cases are written with '/', and both the arguments and the whole expected output
            // are turned into the platform's form. This works because '/' occurs in them nowhere
            // but in paths.
            args.push_back(joined(arg));
        }
        const std::string out = joined(c.out);
        const RunResult result = runScan(args, dir.path());
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.exitStatus, c.status);
    }
    // The same text file that gives 3 when it is named gives 0 when just its folder is: the line
    // is printed and the file counted, but what merely lies in a folder doesn't fail the run.
    const RunResult textInFolder = runScan({"other"}, dir.path());
    EXPECT_EQ(textInFolder.out, joined("other/text.map") + " is not gzip archive\n"
                                "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n");
    EXPECT_EQ(textInFolder.exitStatus, 0);
}

TEST(ScanCommandLine, NamesWhatIsWrongOnTheLineBeforeTheUsage) {
    const TempDir dir;
    const Tree tree(dir);
    // A part of the usage text and not its start. What lies between "Usage:" and these lines is
    // left unchecked; the loop below tests the beginning on its own.
    const std::string usage =
        "[--check | --fix | --ask] [--all | --quiet] [--format text|json|github] [--jobs N]\n"
        "    [--exclude PATTERN]... [--files-from FILE [-0]] PATH...\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // The line before the usage; none for --help.
        std::string fault;
        int status;
    };
    // The arguments are judged from left to right and the first fault is the one named:
    // --format=xml before --bogus, and of two modes the second, at which the conflict appears. A
    // value is repeated as it was typed, "--jobs=0" with its sign and "--jobs many" with its
    // space. Help wins over the options around it and gives 0. The numbers 0 and 1025 lie just
    // outside the range of --jobs, whose upper end, 1024, is accepted in a test further down.
    const std::vector<Case> cases = {
        {"no PATH", {}, "No PATH to scan", 2},
        {"options and no PATH", {"--check", "--all"}, "No PATH to scan", 2},
        {"an unknown option", {"--bogus", "maps"}, "Unknown option: --bogus", 2},
        {"a single dash option", {"-c", "maps"}, "Unknown option: -c", 2},
        {"an option run into its value", {"--formatsjson", "maps"}, "Unknown option: --formatsjson", 2},
        {"two modes", {"--check", "--fix", "maps"}, "Only one of --check, --fix and --ask may be given: --fix", 2},
        {"no jobs", {"--jobs=0", "maps"}, "Wrong value: --jobs=0", 2},
        {"more jobs than the most", {"--jobs=1025", "maps"}, "Wrong value: --jobs=1025", 2},
        {"jobs and more after the number", {"--jobs=4x", "maps"}, "Wrong value: --jobs=4x", 2},
        {"jobs that are no number", {"--jobs", "many", "maps"}, "Wrong value: --jobs many", 2},
        {"jobs missing", {"maps", "--jobs"}, "No value after --jobs", 2},
        {"an unknown format", {"--format=xml", "maps"}, "Wrong value: --format=xml", 2},
        {"the first of two faults", {"--format=xml", "--bogus", "maps"}, "Wrong value: --format=xml", 2},
        {"an exclude missing", {"maps", "--exclude"}, "No value after --exclude", 2},
        {"an empty exclude", {"--exclude=", "maps"}, "Wrong value: --exclude=", 2},
        {"a list missing", {"--files-from"}, "No value after --files-from", 2},
        {"JSON asked for: the output stays JSON", {"--format=json", "--bogus", "maps"}, "Unknown option: --bogus", 2},
        {"textconv without its file", {"--textconv"}, "No PATH to scan", 2},
        {"textconv of two files", {"--textconv", "a.map", "b.map"}, "--textconv takes one FILE and no list", 2},
        {"textconv of a list", {"--textconv", "--files-from=-"}, "--textconv takes one FILE and no list", 2},
        {"help", {"--help"}, "", 0},
        {"help, short", {"-h"}, "", 0},
        {"help among others", {"--check", "--help", "maps"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = runScan(c.args, dir.path());
        // Help is asked for, on standard output; a fault goes to standard
        // error, and standard output holds none of it.
        const std::string& usageSaid = c.fault.empty() ? result.out : result.err;
        const std::string& clean = c.fault.empty() ? result.err : result.out;
        const std::string before = c.fault.empty() ? "" : c.fault + "\n";
        // rfind() with position 0 looks at the start of the text alone, so this asks whether the
        // stream begins with the fault's line and then "Usage:". Nothing may be printed ahead of
        // them.
        EXPECT_TRUE(usageSaid.rfind(before + "Usage:\n", 0) == 0) << usageSaid;
        EXPECT_NE(usageSaid.find(usage), std::string::npos) << usageSaid;
        EXPECT_EQ(clean, "");
        EXPECT_EQ(result.exitStatus, c.status);
    }
    // The case with --check and --fix names the folder too, so this shows that a command line with
    // a fault in it stops the run before a map is repaired.
    EXPECT_EQ(mapbuild::gunzip(tree.read("bugged.map")), buggedImage());
}

TEST(ScanCommandLine, SaysItsVersion) {
    const TempDir dir;
    for (const char* option : {"--version", "-V"}) {
        SCOPED_TRACE(option);
        // The unknown option after it would be a fault on its own. That the status is 0 and
        // standard error empty shows that the version is printed before the rest of the line is
        // judged.
        const RunResult result = runScan({option, "--bogus"}, dir.path());
        // The macro stands between two string literals and has to be a string literal itself, as
        // the compiler joins the three into one.
        EXPECT_EQ(result.out, "mapscripts-scan " MAPSCRIPTS_VERSION "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

// What the command line takes at its edges.
TEST(ScanCommandLine, TakesTheMostJobsAndADashAsAName) {
    const TempDir dir;
    const Tree tree(dir);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const std::string one = "Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n";
    // 1024 jobs for a single map is the top of the range and must still work. A lone dash is
    // looked up as a file, and so is reported missing; it means standard input just as the value
    // of --files-from. The separator at the end of a folder's name is not doubled when the names
    // below it are added.
    const std::vector<Case> cases = {
        {"the most jobs", {"--jobs=1024", joined("maps/bugged.map")}, joined("maps/bugged.map") + " is bugged\n" + one,
         1},
        {"a dash alone is a name", {"-"},
         "Can not open file: -\nFiles: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 1\n", 2},
        {"a folder named with a separator at its end", {joined("maps/sub/")},
         joined("maps/sub/deeper/x.map") + " is bugged\n" + one, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = runScan(c.args, dir.path());
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitStatus, c.status);
    }
}

// A list of PATHs, as git ls-files or find writes one, in a file or on
// standard input; its PATHs are named, as those of the command line.
TEST(ScanFilesFrom, JudgesTheListedPathsAsNamed) {
    const TempDir dir;
    const Tree tree(dir);
    // These maps add to the tree's nine, but no case here walks the folder with success, so they
    // appear only where a list or the command line names them.
    tree.write("two words.map", buggedImage());
    // Windows holds no name with a line end.
    const bool lineEndsInNames = !testing_support::runsWindowsBuild();
    if (lineEndsInNames) {
        tree.write("line\nend.map", buggedImage());
        // A carriage return as the last byte of a name can be told from the one of a CR LF line
        // end just by reading the list with NUL bytes.
        tree.write("cr.map\r", buggedImage());
    }
    // One PATH and its line end, spelled out byte by byte: maps/notes.map. Read by lines it names
    // notes.map; read with -0 or --null the line end becomes part of the name, and no such file is
    // there.
    dir.write("list", {'m', 'a', 'p', 's', '/', 'n', 'o', 't', 'e', 's', '.', 'm', 'a', 'p', '\n'});
    const std::string counts = "Files: 3, bugged: 2, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n";
    // The order is the list's and not the alphabet's, in which notes.map would come before "two
    // words.map". It also holds for the case where --files-from stands between two PATHs: the
    // list's entries follow all those of the command line.
    const std::string said = "maps/bugged.map is bugged\nmaps/two words.map is bugged\nmaps/notes.map is not gzip archive\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string out;
        int status;
        bool nameWithALineEnd;
    };
    // By lines, a CR before the line end is dropped, blank lines are skipped and a last line
    // without an end still counts. With NUL bytes nothing is taken off a name. The '\0' is added
    // as a character because a string built from a literal stops at the first zero byte. An empty
    // list is a run over no file and gives 0, while a list that can't be opened ends the run with
    // 2 and no summary, although maps was named as well.
    const std::vector<Case> cases = {
        {"lines on standard input, a CR LF and blank lines among them", {"--files-from=-"},
         "maps/bugged.map\r\n\nmaps/two words.map\nmaps/notes.map", said + counts, 3, false},
        {"NUL bytes, a name with a line end", {"--files-from", "-", "-0"},
         std::string("maps/line\nend.map") + '\0' + "maps/a clean.map" + '\0', "maps/line\nend.map is bugged\n" +
         std::string("Files: 2, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n"), 1, true},
        {"NUL bytes, a name that ends in a CR of its own", {"--files-from=-", "-0"},
         std::string("maps/cr.map\r") + '\0', "maps/cr.map\r is bugged\n" +
         std::string("Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n"), 1, true},
        {"a file, after the PATHs named", {"maps/bugged.map", "--files-from=list", "maps/two words.map"}, "",
         said + counts, 3, false},
        {"a file read with NUL bytes holds one PATH, its line end in it", {"--null", "--files-from=list"}, "",
         "Can not open file: maps/notes.map\n\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 1\n", 2, false},
        {"a file, one a line", {"--files-from=list"}, "",
         "maps/notes.map is not gzip archive\n"
         "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 1, could not be read: 0\n", 3, false},
        {"an empty list", {"--files-from=-"}, "",
         "Files: 0, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n", 0, false},
        {"a list that is not there", {"--files-from=nowhere", "maps"}, "", "Can not open file: nowhere\n", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nameWithALineEnd && !lineEndsInNames) {
            continue;
        }
        RunOptions options;
        options.input = c.input;
        const RunResult result = runScan(c.args, dir.path(), options);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitStatus, c.status);
    }
}

// The paths of the maps said to be bugged in a JSON run, in order.
std::vector<std::string> buggedInJson(const std::string& out) {
    std::vector<std::string> bugged;
    const std::string key = R"({"path":")";
    // Walks the output line by line: `end` is the next line end and the following round starts one
    // past it. Text after the last line end is not looked at.
    for (std::size_t start = 0, end = 0; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        // Asking for the key at the very start leaves out the summary, which begins with
        // {"summary". The verdict is looked for with its key, since "bugged" occurs in the message
        // as well, and "not bugged" is another value.
        if (line.rfind(key, 0) == 0 && line.find(R"("verdict":"bugged")") != std::string::npos) {
            // The key is nine characters long, so in {"path":"maps/.map", the path starts at 9,
            // the next quote is at 18 and 9 characters are taken: maps/.map. A name with a quote
            // of its own would be cut short there, so tests keep such names away from this
            // function.
            bugged.push_back(line.substr(key.size(), line.find('"', key.size()) - key.size()));
        }
    }
    return bugged;
}

// One meaning of each pattern, a .gitignore line's, whether the maps are
// found in the folder walked or named one by one, as pre-commit names
// them: the path from the folder the run starts in, or the last name.
TEST(ScanExclude, MeansWhatAGitignoreLineMeansForWalkedAndNamedPathsAlike) {
    const TempDir dir;
    const Tree tree(dir);
    std::filesystem::create_directories(tree.root + "/maps/old/test");
    tree.write("old/test/t.map", buggedImage());
    tree.write("old/o.map", buggedImage());
    tree.write("b.bak.map", buggedImage());
    // The whole name is the extension. It still counts as a map, and the patterns have to deal
    // with a name that has nothing before the dot.
    tree.write(".map", buggedImage());
    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        // Below maps/: the bugged maps left out.
        std::vector<std::string> leftOut;
    };
    // All eight bugged maps that a walk reaches: four of the tree and the four written above. They
    // stand in path order, in which '.' comes before letters and the bytes of the last name after
    // them, because the results are compared as lists, order included.
    const std::vector<std::string> all = {".map",     "b.bak.map",      "bugged.map",       "named.map",
                                          "old/o.map", "old/test/t.map", "sub/deeper/x.map", "\xC3\x84rger.MAP"};
    const std::vector<Case> cases = {
        {"nothing left out, a file named .map among them", {}, {}},
        {"a name at any level: a folder and all in it", {"old"}, {"old/o.map", "old/test/t.map"}},
        {"a name by a glob", {"*.bak.map"}, {"b.bak.map"}},
        {"a set and a single character", {"[bn]?gged.map", "?amed.map"}, {"bugged.map", "named.map"}},
        {"a name's case as it is", {"*.MAP"}, {"\xC3\x84rger.MAP"}},
        {"a trailing slash: folders alone", {"test/"}, {"old/test/t.map"}},
        {"a trailing slash: no file", {"o.map/"}, {}},
        {"a path from the folder the run starts in", {"maps/old/test/*"}, {"old/test/t.map"}},
        {"a path from a folder below it matches nothing", {"old/test/*"}, {}},
        {"a star stops at a separator", {"maps/old/*.map"}, {"old/o.map"}},
        {"a question mark is no separator", {"maps/old?o.map"}, {}},
        {"a star is none either", {"maps/old*o.map"}, {}},
        {"a set holds no separator", {"maps/old[/]o.map"}, {}},
        {"a leading slash anchors", {"/old"}, {}},
        {"a leading slash from the start", {"/maps/old"}, {"old/o.map", "old/test/t.map"}},
        {"a folder's entries", {"maps/*"}, all},
        {"two stars across folders", {"maps/**/t.map"}, {"old/test/t.map"}},
        {"two stars first", {"**/x.map"}, {"sub/deeper/x.map"}},
        {"two stars across no folder", {"maps/**/o.map"}, {"old/o.map"}},
        {"two stars last: all inside", {"maps/sub/**"}, {"sub/deeper/x.map"}},
        {"two stars within a name are one star", {"maps/old/**.map"}, {"old/o.map"}},
        {"a pattern taken back", {"*.map", "!bugged.map"},
         {".map", "b.bak.map", "named.map", "old/o.map", "old/test/t.map", "sub/deeper/x.map"}},
        {"the last pattern decides", {"!bugged.map", "bugged.map"}, {"bugged.map"}},
        {"nothing is taken back inside a folder left out", {"old", "!o.map"}, {"old/o.map", "old/test/t.map"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases list what is left out and the scan prints what remains, so the expected list
        // is `all` without those names, in the same order.
        std::vector<std::string> wanted;
        for (const std::string& name : all) {
            if (std::find(c.leftOut.begin(), c.leftOut.end(), name) == c.leftOut.end()) {
                wanted.push_back(inJson(at(name)));
            }
        }
        std::vector<std::string> walked = {"--format=json"};
        for (const std::string& pattern : c.patterns) {
            walked.push_back("--exclude=" + pattern);
        }
        // The copy is taken after the patterns and before "maps" is added. Taken later, the second
        // run would walk the folder too, and the maps named one by one would prove nothing.
        std::vector<std::string> named = walked;
        walked.push_back("maps");
        for (const std::string& name : all) {
            named.push_back(at(name));
        }
        // Two runs with the same patterns must give the same list, one that finds the maps itself
        // and one that is handed their paths, the hidden and the left-out ones included in
        // neither.
        for (const auto& [how, args] : {std::pair{"walked", walked}, std::pair{"named", named}}) {
            SCOPED_TRACE(how);
            const RunResult result = runScan(args, dir.path());
            EXPECT_EQ(buggedInJson(result.out), wanted) << result.out;
        }
    }

    struct NamedCase {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> bugged;
    };
    // Patterns hold for the PATHs themselves as well: a folder named is left out by its own name
    // or by that of a folder above it. "./" at the start and a doubled separator are ignored in
    // the matching. In three cases bugged.map is named beside the PATH left out, so that an empty
    // result can't pass for a correct one.
    const std::vector<NamedCase> namedCases = {
        {"the folder named itself", {"--exclude=sub", joined("maps/sub"), joined("maps/bugged.map")},
         {at("bugged.map")}},
        {"a folder named below one left out", {"--exclude=old", joined("maps/old/test"), joined("maps/bugged.map")},
         {at("bugged.map")}},
        {"a PATH named from ./", {"--exclude=maps/old/o.map", "./maps/old/o.map", joined("maps/bugged.map")},
         {at("bugged.map")}},
        {"a PATH named with a separator doubled", {"--exclude=/maps/old/o.map", joined("maps//old/o.map")}, {}},
    };
    for (const NamedCase& c : namedCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--format=json");
        const RunResult result = runScan(args, dir.path());
        std::vector<std::string> wanted;
        for (const std::string& path : c.bugged) {
            wanted.push_back(inJson(path));
        }
        EXPECT_EQ(buggedInJson(result.out), wanted) << result.out;
    }
}

// What git diff shows of a map through --textconv: the same lines for the
// same bytes whatever the file's name, a fact a line, and success for any
// file that could be read.
TEST(ScanTextconv, PrintsWhatAFileHoldsAFactALine) {
    const TempDir dir;
    const Tree tree(dir);
    // These lines are the same for each of the tree's version 20 maps that can be walked, clean or
    // bugged, so the expected texts below share them.
    const std::string header = "version: 20\nfirst variable count: 0\nmap flags: 14\nsecond variable count: 0\n"
                               "script section at: 236\n";
    const std::string bugged = header + kWorkedExampleReport + "verdict: bugged\n";
    // Two words of the last counted block cut off.
    MapBuilder cut;
    mapbuild::sections::workedExample(cut);
    Bytes damaged = cut.image();
    // The bracket comes to 4 + 16 + 256 = 276 words, or 1104 bytes, and 8 more make the two words:
    // 1112 bytes are taken off the end. The cut goes into a block that the map's own counts
    // promise, so the file is damaged and not just shorter.
    damaged.resize(damaged.size() - 4 * (4 + 4 * 4 + 16 * 16) - 8);
    dir.write("cut.map", damaged);
    // Made up here with a object id of 64 letters: the text has the form of a pointer, and the
    // scan has no object to look up behind it.
    const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') +
                                "\nsize 31337\n";
    dir.write("lfs.map", {pointer.begin(), pointer.end()});
    struct Case {
        const char* name;
        std::string path;
        std::string out;
        std::string err;
        int status;
    };
    // The status is 0 for a damaged map, a text and a pointer too, since git diff would take
    // another status for a failed conversion; just a file that can't be opened gives 2. A map that
    // breaks off is printed as far as it could be followed, with the place where it went wrong,
    // but one whose CRC-32 is wrong gets no facts at all, as its content can't be relied on.
    const std::vector<Case> cases = {
        {"gzip under the map header", at("bugged.map"), "storage: gzip, the map header\n" + bugged, "", 0},
        {"gzip under another header", at("named.map"), "storage: gzip, another header\n" + bugged, "", 0},
        {"uncompressed", at("\xC3\x84rger.MAP"), "storage: uncompressed\n" + bugged, "", 0},
        {"clean", at("a clean.map"),
         "storage: gzip, the map header\n" + header +
             "Number of script's descriptors in 0'th sequence = 0\n"
             "Number of script's descriptors in 1'th sequence = 3\nIn 0'th block, 3 scripts were used.\n"
             "In 0'th block, 4 unknown bytes = 0.\nNumber of script's descriptors in 2'th sequence = 0\n"
             "Number of script's descriptors in 3'th sequence = 17\nIn 0'th block, 16 scripts were used.\n"
             "In 0'th block, 4 unknown bytes = 0.\nIn 1'th block, 1 scripts were used.\n"
             "In 1'th block, 4 unknown bytes = 0.\nNumber of script's descriptors in 4'th sequence = 2\n"
             "In 0'th block, 2 scripts were used.\nIn 0'th block, 4 unknown bytes = 0.\nverdict: not bugged\n",
         "", 0},
        {"damaged: as far as the walk went, and where it stopped", "cut.map",
         "storage: uncompressed\n" + header +
             "Number of script's descriptors in 0'th sequence = 17\nIn 0'th block, 15 scripts were used.\n"
             "In 0'th block, 4 unknown bytes = 5.\nverdict: damaged\ndamaged at: 236\n",
         "", 0},
        {"a CRC-32 that does not match", at("damaged.map"), "storage: gzip, the map header\nverdict: damaged\n", "",
         0},
        {"text", at("notes.map"), "verdict: not a map\n", "", 0},
        {"Fallout 1's map", at("old.map"), "verdict: not Fallout2 map\n", "", 0},
        {"a Git LFS pointer", "lfs.map", "verdict: lfs pointer\n", "", 0},
        {"no file", "nowhere.map", "", "Can not open file: nowhere.map\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = runScan({"--textconv", c.path}, dir.path());
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitStatus, c.status);
    }
}

// The schema in doc/ holds every line that the scan prints with
// --format=json (each run of the tests checks its own), and refuses what
// is not one.
TEST(ScanJsonSchema, TakesTheScansLinesAndRefusesOthers) {
    // An empty text serves as a probe for the checker. It has to come first: without the checker
    // the tests for faults further down would have no answer to compare.
    if (!testing_support::schemaFaults("")) {
        GTEST_SKIP() << "the schema is checked with Debian's python3-jsonschema, which is not installed";
    }
    const TempDir dir;
    const Tree tree(dir);
    // The run is made to print many kinds of line at once: --all adds the clean maps, and the name
    // "nowhere", which doesn't exist, adds a file that can't be opened.
    const RunResult result = runScan({"--format=json", "--all", "maps", "nowhere"}, dir.path());
    EXPECT_EQ(testing_support::schemaFaults(result.out), "");
    // A correct line without its line end. With the line end it is accepted below, and without it
    // the same text is among those refused, so the line end itself is shown to be required.
    const std::string file = R"({"path":"m.map","storage":"gzip","verdict":"bugged","wrong_blocks":1,)"
                             R"("stray_blocks":0,"offset":null,"message":"m.map is bugged"})";
    EXPECT_EQ(testing_support::schemaFaults(file + "\n"), "");
    // Each text is checked alone, so one that is wrongly accepted can't hide behind another's
    // fault. They are wrong in one way each: no JSON, missing keys, an unknown storage, an unknown
    // verdict, a negative count, a summary without most of its counts, and a line that is not
    // ended.
    const std::vector<std::string> refused = {
        "Usage:\n",
        R"({"path":"m.map"})" "\n",
        R"({"path":"m.map","storage":"zip","verdict":"bugged","wrong_blocks":1,"stray_blocks":0,"offset":null,"message":"m"})" "\n",
        R"({"path":"m.map","storage":null,"verdict":"odd","wrong_blocks":1,"stray_blocks":0,"offset":null,"message":"m"})" "\n",
        R"({"path":"m.map","storage":null,"verdict":"bugged","wrong_blocks":-1,"stray_blocks":0,"offset":null,"message":"m"})" "\n",
        R"({"summary":{"format":1,"files":1}})" "\n",
        file,
    };
    for (const std::string& line : refused) {
        SCOPED_TRACE(line);
        EXPECT_NE(testing_support::schemaFaults(line), "");
    }
}

TEST(ScanAnswers, ADeclineIsSaidInJsonAndAsANotice) {
    const TempDir dir;
    const Tree tree(dir);
    struct Case {
        const char* format;
        std::string line;
    };
    const std::string map = joined("maps/bugged.map");
    // A declined map keeps the counts found when it was judged, 2 and 1, under a verdict of its
    // own. For github it is a notice and not an error, in keeping with the status 0: the answer
    // was given on purpose.
    const std::vector<Case> cases = {
        {"json", R"({"path":")" + inJson(map) + R"(","storage":"gzip","verdict":"declined","wrong_blocks":2,)"
                 R"("stray_blocks":1,"offset":null,"message":")" + inJson(map) + R"( is left as it was"})" "\n"},
        {"github", "::notice file=" + map + "::" + map + " is left as it was\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        RunOptions options;
        options.input = "n\n";
        const RunResult result = runScan({"--ask", std::string("--format=") + c.format, map}, dir.path(), options);
        // The line is searched for and the output not compared whole, since other lines, such as
        // the summary, stand around it.
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        EXPECT_EQ(result.exitStatus, 0);
        // One tree serves both formats because a declined map must not be written to; this check
        // after each round proves that the next one starts from a bugged map.
        EXPECT_EQ(mapbuild::gunzip(tree.read("bugged.map")), buggedImage());
    }
}

TEST(ScanAnswers, AsksForEachBuggedMapInPathOrderAndReadsPipedAnswers) {
    const TempDir dir;
    const Tree tree(dir);
    RunOptions options;
    // Read character by character: x is no answer and is passed over, as are the space and the
    // line end, so n answers for the first map and Y, in upper case, for the second. The third
    // finds the input at its end.
    options.input = "x n\nY";
    // The middle one is a folder that holds a single map below it. The order is the one given
    // here: sub comes before named.map, which the alphabet would turn round.
    const std::vector<std::string> paths = {joined("maps/bugged.map"), joined("maps/sub"), joined("maps/named.map")};
    const RunResult result = runScan({"--ask", paths[0], paths[1], paths[2]}, dir.path(), options);
    // With piped input nothing shows an answer on the screen, so the scan ends the prompt's line
    // itself. The tests on a terminal expect the same prompt without the line end.
    const std::string prompt = " is bugged\nDo you want fix it? <y/n/a/q>\n";
    EXPECT_EQ(result.out, joined("maps/bugged.map") + prompt + joined("maps/bugged.map") + " is left as it was\n" +
                              joined("maps/sub/deeper/x.map") + prompt + joined("maps/sub/deeper/x.map") +
                              " is repaired\n" + joined("maps/named.map") + prompt + joined("maps/named.map") +
                              " is left as it was\n" + "Files: 3, bugged: 3, repaired: 1, damaged: 0, not maps: 0, could not be read: 0\n");
    // The input ended at the last prompt: that map is left bugged, as
    // mapscripts leaves it.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(mapbuild::gunzip(tree.read("bugged.map")), buggedImage());
    EXPECT_EQ(tree.read("sub/deeper/x.map"), writtenByMapscripts(mapbuild::gzipMember(buggedImage(4))));
    // Compared packed and not unpacked: a map left alone must keep its other header as well.
    EXPECT_EQ(tree.read("named.map"), underAnotherHeader(buggedImage(3)));
}

// a repairs the map asked about and every later one, q leaves them all, and
// input that ends leaves the map asked about and every later one as it
// was: each says so on a line of its own, and no later map is asked about.
TEST(ScanAnswers, AllQuitAndTheEndOfInputDecideForEveryLaterMap) {
    struct Case {
        const char* name;
        const char* input;
        // What became of each of the three maps, and who decided it: asked
        // at the prompt, or by an answer to an earlier one.
        bool repaired[3];
        bool asked[3];
        int exitStatus;
    };
    // In "y\nq\ny\n" the first map is repaired, q decides for the second and the third, and the
    // last y is never used. With "y\n" the input ends at the second prompt: the two later maps are
    // left just as with q, but the status is 1 and not 0, because nobody chose to leave them
    // bugged. Upper case counts as lower case.
    const Case cases[] = {
        {"a at the first", "a\n", {true, true, true}, {true, false, false}, 0},
        {"A at the second", "n\nA\n", {false, true, true}, {true, true, false}, 0},
        {"q at the second", "y\nq\ny\n", {true, false, false}, {true, true, false}, 0},
        {"Q at the first", "Q", {false, false, false}, {true, false, false}, 0},
        {"the end at the second", "y\n", {true, false, false}, {true, true, false}, 1},
        {"the end at once", "", {false, false, false}, {true, false, false}, 1},
    };
    // The second path is the map inside maps/sub. The run is given the folder's name, and the
    // output has to show the file found in it.
    const std::string paths[] = {joined("maps/bugged.map"), joined("maps/sub/deeper/x.map"), joined("maps/named.map")};
    const std::string prompt = " is bugged\nDo you want fix it? <y/n/a/q>\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const Tree tree(dir);
        RunOptions options;
        options.input = c.input;
        const RunResult result =
            runScan({"--ask", paths[0], joined("maps/sub"), paths[2]}, dir.path(), options);
        std::string expected;
        int repaired = 0;
        for (int i = 0; i < 3; ++i) {
            // An asked map's first line goes on into the question; one decided by an earlier
            // answer has just its "is bugged" line. Either way a second line tells what became of
            // it.
            expected += paths[i] + (c.asked[i] ? prompt : " is bugged\n") + paths[i];
            // The last of the three is named.map, the one under another header, so its repair has
            // the longer message.
            expected += !c.repaired[i] ? " is left as it was\n"
                        : i == 2       ? " is repaired, and now has the map header\n"
                                       : " is repaired\n";
            repaired += c.repaired[i] ? 1 : 0;
        }
        expected += "Files: 3, bugged: 3, repaired: " + std::to_string(repaired) +
                    ", damaged: 0, not maps: 0, could not be read: 0\n";
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        // In the order of `names` and with the seeds of Tree: 2, 4 and 3. These are the files as
        // written, packed, for the maps that must not change.
        const Bytes bugged[] = {mapbuild::gzipMember(buggedImage()), mapbuild::gzipMember(buggedImage(4)),
                                underAnotherHeader(buggedImage(3))};
        const char* const names[] = {"bugged.map", "sub/deeper/x.map", "named.map"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i]);
            if (c.repaired[i]) {
                // A repaired map is unpacked before it is compared, since this test is about which
                // maps were repaired; that the packed bytes are those of mapscripts is tested
                // elsewhere.
                EXPECT_EQ(mapbuild::gunzip(tree.read(names[i])),
                          i == 0 ? repairedImage() : repairedImage(i == 1 ? 4 : 3));
            } else {
                EXPECT_EQ(tree.read(names[i]), bugged[i]);
            }
        }
    }
}

// script(1) gives the scan a terminal of its own, where it asks. Why it
// cannot here, or null.
constexpr const char* kScript = "/usr/bin/script";
// Callers hand the text to GTEST_SKIP, so each reason is written to be read in the test's report.
// The order counts: the script program is looked for last, since its presence is no help in the
// two cases before.
const char* whyNoTerminalHere() {
    if (testing_support::runsWindowsBuild()) {
        return "wine gives a Windows program a console only on a terminal of its own; the drop tests ask there";
    }
    if (testing_support::runsUnderWrapper()) {
        return "script(1) would run the scan outside the wrapper";
    }
    if (::access(kScript, X_OK) != 0) {
        return "no script(1) to give the scan a terminal";
    }
    return nullptr;
}

// The scan in `dir` on a terminal of script(1)'s, wide enough that no line
// wraps, on `paths` (words of the shell).
std::unique_ptr<testing_support::RunningTool> scanOnATerminal(const TempDir& dir, const std::string& paths) {
    RunOptions options;
    options.program = kScript;
    options.workingDirectory = dir.path();
    // The vector below holds the program's own name, "script", as its first entry, unlike the
    // argument lists given to runTool() in this file.
    options.rawArgv = true;
    options.inputPipe = true;
    // A terminal turns each line end into CR LF unless -onlcr is set, and the expected texts have
    // plain line ends. The exec puts the scan in the shell's place, and the quotes keep a path
    // with a space in it together. The paths are left unquoted for the shell to split.
    const std::string command =
        std::string("stty cols 500 -onlcr; exec '") + testing_support::scanPath() + "' " + paths;
    // For script, -q leaves out its own messages, -e hands on the status of the command, which the
    // tests check, and -c gives the command to run. The record of the session, which it wants to
    // write somewhere, goes to /dev/null.
    return std::make_unique<testing_support::RunningTool>(
        std::vector<std::string>{"script", "-qec", command, "/dev/null"}, options);
}

// Answers typed ahead on one line answer one map each; the terminal showed
// that line once, at the first prompt, and each later prompt's line is
// ended before the next line is said.
TEST(ScanAnswers, AnswersTypedAheadEachEndTheirPromptsLine) {
    if (const char* why = whyNoTerminalHere()) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    const Tree tree(dir);
    const auto running = scanOnATerminal(dir, "maps/bugged.map maps/sub maps/named.map");
    testing_support::RunningTool& scan = *running;
    // The answer may be sent only when the prompt is there. Typed sooner, it would be shown by the
    // terminal ahead of the prompt, and the expected output would not match.
    ASSERT_TRUE(scan.waitForOutput("Do you want fix it? <y/n/a/q>", 30));
    // Three answers for three maps: y repairs bugged.map, n leaves the one in sub and y repairs
    // named.map. Since the letters arrive as one line, the scan has to keep the rest for the next
    // questions and not drop it after the first.
    scan.send("yny\n");
    const RunResult result = scan.finish(30);
    const std::string prompt = " is bugged\nDo you want fix it? <y/n/a/q>";
    // The terminal echoes the line as it is typed.
    EXPECT_EQ(result.out, "maps/bugged.map" + prompt + "yny\nmaps/bugged.map is repaired\n" + "maps/sub/deeper/x.map" +
                              prompt + "\nmaps/sub/deeper/x.map is left as it was\n" + "maps/named.map" + prompt +
                              "\nmaps/named.map is repaired, and now has the map header\n" +
                              "Files: 3, bugged: 3, repaired: 2, damaged: 0, not maps: 0, could not be read: 0\n");
    // One map is left bugged and the status is 0 all the same, because it was declined by an
    // answer.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(mapbuild::gunzip(tree.read("bugged.map")), repairedImage());
    EXPECT_EQ(tree.read("sub/deeper/x.map"), mapbuild::gzipMember(buggedImage(4)));
}

// Enter alone at a question says what to type, on the line where the
// answer then goes; Ctrl-D, of which the terminal shows nothing, ends the
// input, and the scan ends the prompt's line itself.
TEST(ScanAnswers, AtATerminalEnterAloneSaysWhatToTypeAndCtrlDEndsThePromptsLine) {
    if (const char* why = whyNoTerminalHere()) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    const Tree tree(dir);
    const auto running = scanOnATerminal(dir, "maps/bugged.map maps/named.map maps/sub");
    testing_support::RunningTool& scan = *running;
    ASSERT_TRUE(scan.waitForOutput("Do you want fix it? <y/n/a/q>", 30));
    scan.send("\n");
    // This text is waited for before y is typed, so that the terminal shows the y behind it and
    // not at the start of an empty line.
    ASSERT_TRUE(scan.waitForOutput("Type y, n, a or q: ", 30));
    scan.send("y\n");
    // The name of the second map shows that the first answer has been used up. An end of input
    // sent before that could be read as the reply to the first question.
    ASSERT_TRUE(scan.waitForOutput("maps/named.map is bugged", 30));
    // The character 4 is Ctrl-D. On an empty line a terminal takes it as the end of input and
    // doesn't pass it on, so nothing has been typed and no line end follows it.
    scan.send("\x04");
    const RunResult result = scan.finish(30);
    const std::string prompt = " is bugged\nDo you want fix it? <y/n/a/q>";
    // The third map is not asked about: its line has no question behind it, and it is left as it
    // was. The first was repaired before the input ended and stays so, and the status is 1 for the
    // two that remain.
    EXPECT_EQ(result.out, "maps/bugged.map" + prompt + "\nType y, n, a or q: y\nmaps/bugged.map is repaired\n" +
                              "maps/named.map" + prompt + "\nmaps/named.map is left as it was\n" +
                              "maps/sub/deeper/x.map is bugged\nmaps/sub/deeper/x.map is left as it was\n" +
                              "Files: 3, bugged: 3, repaired: 1, damaged: 0, not maps: 0, could not be read: 0\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(mapbuild::gunzip(tree.read("bugged.map")), repairedImage());
    EXPECT_EQ(tree.read("sub/deeper/x.map"), mapbuild::gzipMember(buggedImage(4)));
}

TEST(ScanAnswers, WithoutAModeChecksWhenNoTerminalCanAnswer) {
    const TempDir dir;
    const Tree tree(dir);
    // Both rounds hold answers that would repair the maps if the scan read them. Without --ask,
    // which does read a pipe, it must check and nothing else, or a run in a script would change
    // files that nobody asked it to.
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "input closed" : "answers piped in");
        RunOptions options;
        options.input = "yyyy";
        options.closeInput = closed;
        const RunResult result = runScan({joined("maps/bugged.map"), joined("maps/named.map")}, dir.path(), options);
        EXPECT_EQ(result.out, joined("maps/bugged.map") + " is bugged\n" + joined("maps/named.map") + " is bugged\n" +
                                  "Files: 2, bugged: 2, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n");
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(mapbuild::gunzip(tree.read("bugged.map")), buggedImage());
    }
}

TEST(ScanAnswers, WithoutAModeAsksAtATerminalInTheTextFormatAlone) {
    if (const char* why = whyNoTerminalHere()) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    const Tree tree(dir);
    struct Case {
        const char* format;
        bool asks;
    };
    // The other two formats are read by programs, and a question in the middle would be a line
    // that they can't take. So there the scan checks, terminal or not.
    for (const Case c : {Case{"text", true}, Case{"json", false}, Case{"github", false}}) {
        SCOPED_TRACE(c.format);
        RunOptions options;
        options.program = kScript;
        options.workingDirectory = dir.path();
        // The terminal's input ends at once: a prompt gets no answer.
        const std::string command =
            std::string("'") + testing_support::scanPath() + "' --format=" + c.format + " maps/bugged.map";
        const RunResult result = testing_support::runTool({"-qec", command, "/dev/null"}, options);
        // The output is searched and not compared whole, as this terminal hasn't had the stty
        // settings of scanOnATerminal(), and its line ends may come out as CR LF.
        EXPECT_EQ(result.out.find("Do you want fix it? <y/n/a/q>") != std::string::npos, c.asks) << result.out;
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(mapbuild::gunzip(tree.read("bugged.map")), buggedImage());
    }
}

// A folder named to the scan that holds no map file, below it either (a
// hidden folder's aside), is said in plain words, at its place in the
// order, and counted as no file that could not be read; a folder found
// below one named is not said.
TEST(ScanWalk, SaysOfANamedFolderThatItHoldsNoMapFiles) {
    const TempDir dir;
    const Tree tree(dir);
    std::filesystem::create_directories(dir.path() + "/no maps/.git");
    std::filesystem::create_directories(dir.path() + "/maps/empty");
    // The text file and the map in the hidden folder are there so that "no maps" is not empty: the
    // message has to mean that no file counts as a map, not that the folder holds nothing.
    ASSERT_TRUE(mapbuild::writeFile((dir.path() + "/no maps/readme.txt").c_str(), {'h', 'i'}));
    ASSERT_TRUE(
        mapbuild::writeFile((dir.path() + "/no maps/.git/hidden.map").c_str(), mapbuild::gzipMember(buggedImage())));
    const RunResult result =
        runScan({"--check", "no maps", joined("maps/sub"), joined("maps/empty")}, dir.path());
    // The total of 3 is made of the one map and the two named folders without maps, each counted
    // as one. The message stands where the folder's maps would have stood, so the order of the
    // arguments can still be followed. The status 1 comes from the bugged map.
    EXPECT_EQ(result.out, lines({"No map files in no maps", joined("maps/sub/deeper/x.map") + " is bugged",
                                 "No map files in " + joined("maps/empty"),
                                 "Files: 3, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "");
}

TEST(ScanWalk, ReachesMapsBelowPathsLongerThanWindowsOldLimit) {
    const TempDir dir;
    std::string folder = "deep";
    for (int level = 0; level < 7; ++level) {
        // Seven levels of 48 equal letters, from a to g. Each name is well within what file
        // systems allow for one name, so the length of the whole path is what is put to the test.
        folder += "/" + std::string(48, static_cast<char>('a' + level));
    }
    std::filesystem::create_directories(dir.path() + "/" + folder);
    const std::string map = folder + "/bugged.map";
    dir.write(map, mapbuild::gzipMember(buggedImage()));
    // The relative path alone has 4 + 7 * 49 + 11 = 358 characters, beyond the 260 of the old
    // Windows limit. The assertion keeps the test honest should the loop or the names be
    // shortened.
    ASSERT_GT((dir.path() + "/" + map).size(), 300u);
    const RunResult result = runScan({"--fix", "deep"}, dir.path());
    EXPECT_EQ(result.out, lines({joined(map) + " is bugged", joined(map) + " is repaired",
                                 "Files: 1, bugged: 1, repaired: 1, damaged: 0, not maps: 0, could not be read: 0"}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(mapbuild::readFile((dir.path() + "/" + map).c_str()),
              writtenByMapscripts(mapbuild::gzipMember(buggedImage())));
}

// Links, hard links and permissions, which wine does not give a Windows
// program as Windows would.
TEST(ScanWalk, FollowsNoLinkToAFolderAndJudgesAFileOnce) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine shows a Windows program no symbolic links or hard links of its own";
    }
    const TempDir dir;
    const Tree tree(dir);
    const std::string maps = tree.root + "/maps";
    // The link leads from maps/sub back to maps. A walk that followed it would come through sub to
    // the link again, and so on without end.
    ASSERT_EQ(symlink("..", (maps + "/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink("../sub", (maps + "/sub/deeper/up").c_str()), 0);
    // A second name for the same file and not a copy, so the two names share their bytes and
    // whatever a repair writes.
    ASSERT_EQ(link((maps + "/bugged.map").c_str(), (maps + "/sub/hard.map").c_str()), 0);
    ASSERT_EQ(symlink("../bugged.map", (maps + "/sub/soft.map").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.map", (maps + "/sub/dangling.map").c_str()), 0);
    // Opening a pipe for reading waits until somebody writes to it. A scan that opened it because
    // of its name would hang here, so its kind has to be known first.
    ASSERT_EQ(mkfifo((maps + "/sub/fifo.map").c_str(), 0644), 0);
    // The folder sub comes first, so hard.map is met before bugged.map. The file is then judged
    // under that name, and bugged.map, though named, and soft.map are the same file and not said
    // again. That leaves nine: x, hard.map, the two clean maps, which are not printed, damaged,
    // named, notes, old and the last one. The dangling link and the pipe are not counted.
    const RunResult result = runScan({"--fix", "maps/sub", "maps/bugged.map", "maps"}, dir.path());
    EXPECT_EQ(result.out, lines({"maps/sub/deeper/x.map is bugged", "maps/sub/deeper/x.map is repaired",
                                 "maps/sub/hard.map is bugged", "maps/sub/hard.map is repaired",
                                 "maps/damaged.map is damaged", "maps/named.map is bugged",
                                 "maps/named.map is repaired, and now has the map header",
                                 "maps/notes.map is not gzip archive", "maps/old.map is not Fallout2 map",
                                 "maps/\xC3\x84rger.MAP is bugged", "maps/\xC3\x84rger.MAP is repaired",
                                 "Files: 9, bugged: 4, repaired: 4, damaged: 1, not maps: 2, could not be read: 0"}));
    EXPECT_EQ(result.exitStatus, 4);
    // The repair went through the name hard.map and is read back here through bugged.map. It shows
    // because the repair wrote into the file that both names share; a new file put in the place of
    // hard.map would have left this one bugged.
    EXPECT_EQ(tree.read("bugged.map"), writtenByMapscripts(mapbuild::gzipMember(buggedImage())));
}

// The names of a repair's files are looked for beside each map whose
// folder lists one of them, and where a link to a map leads, at one job and
// at several: each map is named and left as it was, a file beside a link's
// target by its real path.
TEST(ScanWalk, LooksBesideAMapThatItsFolderListsWithARepairsNameAndWhereALinkLeads) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine shows a Windows program no symbolic links of its own";
    }
    const TempDir dir;
    // All three maps that have a file beside them are bugged, so a scan that overlooked the file
    // would name them as bugged, or repair them with --fix, and either would show.
    const Bytes bugged = mapbuild::gzipMember(buggedImage());
    std::filesystem::create_directories(dir.path() + "/kept");
    std::filesystem::create_directories(dir.path() + "/maps");
    const std::string kept = dir.write("kept/m.map", bugged);
    dir.write("kept/m.map.mapscripts-new", {'h', 'i', '\n'});
    ASSERT_EQ(symlink("../kept/m.map", (dir.path() + "/maps/linked.map").c_str()), 0);
    const std::string own = dir.write("maps/own.map", bugged);
    dir.write("maps/own.map.mapscripts-new", {'h', 'i', '\n'});
    dir.write("maps/plain.map", mapbuild::gzipMember(cleanImage()));
    const std::string was = dir.write("maps/was.map", bugged);
    dir.write("maps/was.map.mapscripts-was", {'h', 'i', '\n'});
    // Builds the message for a ".mapscripts-new" file whose content is not what mapscripts writes.
    // For the linked map it is given the real path of the target, since the file to be moved away
    // lies beside that and not beside the link.
    const auto notOwn = [](const std::string& map) {
        return map + ".mapscripts-new is not a file that mapscripts left, and the map beside it was left as it was: "
                     "move that file away to check or repair the map";
    };
    // One tree serves all four runs: each must leave the maps as they were, with --fix too, and
    // the bytes are compared after each.
    for (const char* mode : {"--check", "--fix"}) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(mode) + " --jobs " + jobs);
            const RunResult result = runScan({mode, "--jobs", jobs, "maps"}, dir.path());
            // Four maps are judged or kept: linked, own, plain and was. Three are kept for the
            // files beside them and count neither as bugged nor as unreadable, and plain.map is
            // clean and not printed. The kept ones have a place of their own at the end of the
            // summary and the status 5.
            EXPECT_EQ(result.out,
                      lines({notOwn(std::filesystem::canonical(kept).string()), notOwn("maps/own.map"),
                             "maps/was.map.mapscripts-was is a record that a run of mapscripts 1.4.0 left, without its "
                             "repair, and the map beside it was left as it was: delete that file to check or repair "
                             "the map",
                             "Files: 4, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 0, kept "
                             "for the files beside them: 3"}));
            EXPECT_EQ(result.exitStatus, 5);
            for (const std::string& map : {kept, own, was}) {
                EXPECT_EQ(mapbuild::readFile(map.c_str()), bugged) << map;
            }
        }
    }
}

TEST(ScanWalk, SaysWhichFilesAndFoldersCouldNotBeRead) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine gives a Windows program no other user";
    }
    const TempDir dir;
    const Tree tree(dir);
    const std::string maps = tree.root + "/maps";
    std::filesystem::create_directories(maps + "/locked");
    // Written before the folder is locked further down, when it can still be reached. The scan
    // must report the folder and can't know of the map in it.
    tree.write("locked/inside.map", mapbuild::gzipMember(buggedImage()));
    // Another user may write every map but these.
    for (const char* name : kNames) {
        // This loop has to run before the three calls below, as it would give bugged.map and
        // named.map their rights back.
        ASSERT_EQ(chmod((maps + "/" + name).c_str(), 0666), 0);
    }
    // Three kinds of refusal: a folder that can't be listed, a map that can't be read and, with
    // 0444, one that can be read and judged but not written.
    ASSERT_EQ(chmod((maps + "/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod((maps + "/bugged.map").c_str(), 0), 0);
    ASSERT_EQ(chmod((maps + "/named.map").c_str(), 0444), 0);
    RunOptions options;
    // The scan runs as another user. The owner's rights, or those of root, whom these modes don't
    // stop, would hide what is tested.
    options.unprivileged = true;
    const RunResult result = runScan({"--fix", "maps"}, dir.path(), options);
    // A folder of mode 0 can't be listed or emptied by an owner who isn't root, so it is opened
    // again right after the run, before the results are checked.
    chmod((maps + "/locked").c_str(), 0755);
    // The locked folder counts as one entry, which makes ten of the tree's nine, and stands in
    // path order among the maps. Unreadable are bugged.map and the folder; named.map counts as
    // bugged and as not written, so 3 are bugged and 2 repaired. The damaged map still outranks
    // all of these in the status.
    EXPECT_EQ(result.out,
              lines({"Can not open file: maps/bugged.map", "maps/damaged.map is damaged", "Can not open file: maps/locked",
                     "maps/named.map is bugged",
                     "maps/named.map was left as it was: you may not write it: check its permissions and owner",
                     "maps/notes.map is not gzip archive", "maps/old.map is not Fallout2 map",
                     "maps/sub/deeper/x.map is bugged", "maps/sub/deeper/x.map is repaired",
                     "maps/\xC3\x84rger.MAP is bugged", "maps/\xC3\x84rger.MAP is repaired",
                     "Files: 10, bugged: 3, repaired: 2, damaged: 1, not maps: 2, could not be read: 2, "
                     "could not be written: 1"}));
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(tree.read("named.map"), underAnotherHeader(buggedImage(3)));
}

}  // namespace

// Any bytes as the file beside a fixed bugged map, in each state that map
// may be in (its original, its repair, cut writes of the one over the
// other, and another program's change), read as a repairing run reads it:
// its trailer and its record's head, the whole record only when they are
// of this map, the new file only when the record is whole and the map is
// neither its original nor its repair. Whatever the bytes, nothing may be
// read outside them (ASan), and the only bytes ever taken to finish a cut
// write are the repair of the map's original.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "container/repair_record.h"
#include "judge/judge.h"
#include "map_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr mapscripts::RecordedMap kMap{3, 77};

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

struct Fixture {
    Bytes original;
    Bytes repair;
    // The states of the map the input's first byte picks from.
    std::vector<Bytes> states;
    // A file beside it as a run writes it, for the corpus to start from.
    Bytes besideFile;
};

Fixture makeFixture() {
    mapbuild::MapBuilder bugged;
    mapbuild::sections::workedExample(bugged);
    bugged.noise(3000, 5);
    Fixture fixture;
    fixture.original = mapbuild::gzipMember(bugged.image());
    mapscripts::FileBytes file{mapscripts::allocateBytes(fixture.original.size()), fixture.original.size()};
    std::copy(fixture.original.begin(), fixture.original.end(), file.bytes.get());
    mapscripts::Judgement judgement = mapscripts::judgeStoredFile(std::move(file));
    const std::optional<mapscripts::FileBytes> repaired = mapscripts::buildRepairedStoredFile(judgement);
    require(repaired.has_value(), "the fixed map is bugged and repaired");
    fixture.repair.assign(repaired->view().begin(), repaired->view().end());
    const Bytes& o = fixture.original;
    const Bytes& r = fixture.repair;
    fixture.states = {o, r};
    Bytes cut = o;
    std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(r.size(), 512)), cut.begin());
    fixture.states.push_back(cut);
    Bytes allNew = o;
    allNew.resize(std::max(o.size(), r.size()), 0);
    std::copy(r.begin(), r.end(), allNew.begin());
    allNew.resize(o.size() >= r.size() ? o.size() : r.size());
    fixture.states.push_back(allNew);
    Bytes changed = cut;
    changed.back() ^= 1;
    fixture.states.push_back(changed);
    const std::optional<mapscripts::FileBytes> beside = mapscripts::buildRepairFile(kMap, o, r);
    require(beside.has_value(), "the file beside it is built");
    fixture.besideFile.assign(beside->view().begin(), beside->view().end());
    return fixture;
}

const Fixture& fixture() {
    static const Fixture built = makeFixture();
    return built;
}

// The file beside the map, at its own size, so that ASan sees a read past
// its end.
void judgeBeside(const Bytes& map, std::span<const std::uint8_t> beside) {
    using namespace mapscripts;
    if (beside.size() < kRecordTrailerSize) {
        return;
    }
    const std::optional<std::size_t> length = recordLengthOf(beside.last(kRecordTrailerSize), beside.size());
    if (!length) {
        return;
    }
    const std::optional<RecordHead> head =
        recordHeadOf(beside.subspan(beside.size() - *length, kRecordHeadSize), *length, beside.size());
    if (!head || !mayBeOfMap(*head, kMap, map.size())) {
        return;
    }
    const std::optional<RepairRecord> record = repairRecordOf(beside.last(*length), *head);
    if (!record || isOriginal(map, *record) || isRepair(map, *record)) {
        return;
    }
    const std::span<const std::uint8_t> repair = beside.first(static_cast<std::size_t>(head->repairSize));
    if (!isRepair(repair, *record) || !isCutWrite(map, *record, repair) ||
        !judgesAsRepairOf(repair, std::span(map).first(std::min<std::size_t>(map.size(), 10)))) {
        return;
    }
    require(std::equal(repair.begin(), repair.end(), fixture().repair.begin(), fixture().repair.end()),
            "only the repair of the map's original finishes a cut write");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) {
        return 0;
    }
    const Fixture& fixed = fixture();
    const Bytes& map = fixed.states[data[0] % fixed.states.size()];
    // The bytes themselves, and the bytes over the run's own file: a record
    // or a new file changed in part.
    const Bytes beside(data + 1, data + size);
    judgeBeside(map, beside);
    Bytes overOwn = fixed.besideFile;
    for (std::size_t i = 0; i < beside.size() && i < overOwn.size(); ++i) {
        overOwn[overOwn.size() - 1 - i] ^= beside[i];
    }
    judgeBeside(map, overOwn);
    return 0;
}

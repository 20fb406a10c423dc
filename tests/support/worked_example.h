#pragma once

// The report of the worked-example section that mapbuild::sections::
// workedExample builds: its thirteen lines, as the tool must print them.
inline constexpr const char* kWorkedExampleReport =
    "Number of script's descriptors in 0'th sequence = 17\n"
    "In 0'th block, 15 scripts were used.\n"
    "In 0'th block, 4 unknown bytes = 5.\n"
    "In 1'th block, 2 scripts were used.\n"
    "In 1'th block, 4 unknown bytes = 9.\n"
    "In last block 4 unknown bytes = 9.\n"
    "Unused block detected.\n"
    "In unused block, 6 scripts were used.\n"
    "In unused block, 4 unknown bytes = 3.\n"
    "Number of script's descriptors in 1'th sequence = 0\n"
    "Number of script's descriptors in 2'th sequence = 0\n"
    "Number of script's descriptors in 3'th sequence = 0\n"
    "Number of script's descriptors in 4'th sequence = 0\n";

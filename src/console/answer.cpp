#include <cerrno>
#include <cstdio>
#include <optional>

#include "console/console.h"
#include "console/say.h"

namespace mapscripts::console {

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The next byte of the answer, or EOF at its end or on a read error. A read
// interrupted by a signal whose handler another program set without
// SA_RESTART read nothing and is made again, like every other read.
int nextCharacter() {
    for (;;) {
        errno = 0;
        const int character = std::getchar();
        if (character != EOF || !std::ferror(stdin) || errno != EINTR) {
            return character;
        }
        std::clearerr(stdin);
    }
}

// Ctrl-Z, with which a person ends the input at a Windows console.
constexpr int kEndOfInputOnWindows = 0x1A;

// Nothing for a character that answers nothing.
[[nodiscard]] std::optional<Answer> answerOf(int character, Answers answers) {
    const bool allOrQuit = answers == Answers::AlsoAllOrQuit;
    switch (character) {
        case 'y':
        case 'Y': return Answer::Yes;
        case 'n':
        case 'N': return Answer::No;
        case 'a':
        case 'A': return allOrQuit ? std::optional(Answer::All) : std::nullopt;
        case 'q':
        case 'Q': return allOrQuit ? std::optional(Answer::Quit) : std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

ReadAnswer readAnswer(AnswerReader& reader, Answers answers) {
    readInputByteByByte();
    const bool interactive = inputIsInteractive();
    bool lineReadHere = false;
    for (;;) {
        lineReadHere = lineReadHere || reader.atLineStart;
        const bool shown = lineReadHere && interactive;
        const int character = nextCharacter();
        // A Windows console ends the input at a line of Ctrl-Z and Enter,
        // which it shows as ^Z and a line end; a terminal shows nothing of
        // Ctrl-D.
        if (character == EOF || (kWindows && character == kEndOfInputOnWindows)) {
            reader.atLineStart = true;
            if (kWindows && shown) {
                keepWhatWasTyped("^Z\n");
            }
            return {Answer::None, kWindows && shown};
        }
        reader.atLineStart = character == '\n';
        if (const std::optional<Answer> answer = answerOf(character, answers)) {
            if (shown) {
                const char typed[] = {static_cast<char>(character), '\n'};
                keepWhatWasTyped({typed, sizeof typed});
            }
            return {*answer, shown};
        }
        // Enter alone, or a line of other keys: a person who does not know
        // what to type, whose line the terminal or console has ended.
        if (character == '\n' && shown) {
            keepWhatWasTyped("\n");
            say(answers == Answers::YesOrNo ? messages::TypeYesOrNo : messages::TypeAnAnswer, "");
            flush();
        }
    }
}

}  // namespace mapscripts::console

#include <cerrno>
#include <cstdio>

#include "console/console.h"

namespace mapscripts::console {

namespace {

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

}  // namespace

Answer readAnswer() {
    readInputByteByByte();
    for (int character = nextCharacter(); character != EOF; character = nextCharacter()) {
        switch (character) {
            case 'y':
            case 'Y': return Answer::Yes;
            case 'n':
            case 'N': return Answer::No;
            default: break;
        }
    }
    return Answer::None;
}

}  // namespace mapscripts::console

#include <cstdio>

#include "console/console.h"

namespace mapscripts::console {

Answer readAnswer() {
    readInputByteByByte();
    for (int character = std::getchar(); character != EOF; character = std::getchar()) {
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

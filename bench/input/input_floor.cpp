// The floor of the input benchmark: the backend's own call alone. Chooses and opens the
// backend as quindle does (from the environment), prints "ready <backend>", then presses
// Ctrl+Shift+t once for every line read from standard input.
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/input/InputManager.h"

int main() {
    using namespace quindle;
    const char* tmp = std::getenv("TMPDIR");
    InputManager input(systemInputHooks(tmp ? tmp : "/tmp", [] { return false; }));
    input.start();
    input.waitUntilSettled();
    const InputStatus status = input.status();
    std::cout << "ready " << describe(status) << std::endl;
    if (status.state != InputState::ready) {
        return 1;
    }
    for (std::string line; std::getline(std::cin, line);) {
        try {
            input.pressKey('t', KeyModifiers{.shift = true, .control = true});
        } catch (const DesktopError& e) {
            std::cerr << "input_floor: " << e.what() << "\n";
            return 1;
        }
    }
    return 0;
}

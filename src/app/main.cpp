#include "app/DesktopLauncher.h"
#include "app/Entry.h"

// The headless server and the launcher of the desktop shell. The shell is a program of its
// own (quindle-gui) so that a headless deck never loads the GUI toolkit.
int main(int argc, char** argv) {
    return quindle::runQuindle(argc, argv, quindle::execDesktopShell);
}

#include "app/Entry.h"
#include "app/gui/GuiShell.h"

// The desktop shell: the tray icon and its windows around the same core. `quindle` starts it
// when a graphical session is available; it runs headless itself when there is none.
int main(int argc, char** argv) {
    return quindle::runQuindle(argc, argv, quindle::runGui);
}

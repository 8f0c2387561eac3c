#include <QApplication>
#include <cstdlib>

// One QApplication for every widget test, on the offscreen platform unless told otherwise.
namespace {
struct QtApplication {
    QtApplication() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    QApplication* app;
} const qtApplication;
}  // namespace

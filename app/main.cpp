#include <csignal>

#include "app/varnockapp.h"

int main(int argc, char** argv) {
    // Past the file-size limit (ulimit -f) a write fails with EFBIG and is reported as a full
    // disk is, instead of the signal ending the program and losing the form.
    std::signal(SIGXFSZ, SIG_IGN);
    CVarnockApp app(argc, argv);
    return app.InitInstance();
}

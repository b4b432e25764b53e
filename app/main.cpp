#include "app/varnockapp.h"

int main(int argc, char** argv) {
    CVarnockApp app(argc, argv);
    return app.InitInstance();
}

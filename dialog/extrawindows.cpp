/*
 * Remembers the loaded module of extra windows; a failed load leaves it null, so the next
 * LoadExtraWindows call tries again.
 */
#include "extrawindows.h"

#include "dialog/modules.h"

namespace varnock {

namespace {

ExtraWindows* loaded = nullptr;

}  // namespace

ExtraWindows* LoadedExtraWindows() {
    return loaded;
}

ExtraWindows* LoadExtraWindows(QString* error) {
    if (!loaded) {
        loaded = LoadModule<ExtraWindows>(QStringLiteral("varnock-extra"), error);
    }
    return loaded;
}

}  // namespace varnock

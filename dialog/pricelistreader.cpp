/*
 * Loads the reader module once; a failed load leaves the pointer null, so a later call tries
 * again.
 */
#include "pricelistreader.h"

#include "dialog/modules.h"

namespace varnock {

PriceListReader* LoadPriceListReader(QString* error) {
    static PriceListReader* loaded = nullptr;
    if (!loaded) {
        loaded = LoadModule<PriceListReader>(QStringLiteral("varnock-pricelist"), error);
    }
    return loaded;
}

}  // namespace varnock

#pragma once
// The price-list reader (TOML) and the rules a list keeps before it prices, in a module of its
// own: a list remembered from the last session is read at start-up without the module of extra
// windows, and the program without a remembered list never loads the reader.

#include <QString>
#include <QtPlugin>
#include <memory>
#include <variant>

#include "pricing/pricelist.h"

namespace varnock {

// The interface the module implements, by version: a module built against another version is
// refused when loaded, never called. Raise the number with every change below.
#define VARNOCK_PRICE_LIST_READER_IID "org.varnock.Tiravel.PriceListReader/1"

class PriceListReader {
public:
    virtual ~PriceListReader() = default;

    // Reads a price-list file and takes it only when it can price (whole counts in range, a
    // test board for every layer text); else the whole refusal, in Chinese.
    virtual std::variant<std::shared_ptr<const PriceList>, QString> ReadPriceListFile(
        const QString& path) = 0;
};

// The reader, loaded on first use through QPluginLoader; null with `error` set when the module
// cannot be loaded or implements another version of the interface.
PriceListReader* LoadPriceListReader(QString* error);

}  // namespace varnock

Q_DECLARE_INTERFACE(varnock::PriceListReader, VARNOCK_PRICE_LIST_READER_IID)

// The module of the price-list reader: toml++ and the rules a list keeps, loaded only when a
// list is to be read. A Qt plug-in of one versioned interface.

#include <QObject>

#include "dialog/pricelistreader.h"
#include "pricing/pricelistcheck.h"

namespace varnock {

class PriceListModule : public QObject, public PriceListReader {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VARNOCK_PRICE_LIST_READER_IID)
    Q_INTERFACES(varnock::PriceListReader)

public:
    std::variant<std::shared_ptr<const PriceList>, QString> ReadPriceListFile(
        const QString& path) override {
        auto read = LoadUsablePriceList(path);
        if (auto* problem = std::get_if<QString>(&read)) {
            return std::move(*problem);
        }
        return std::make_shared<const PriceList>(std::move(std::get<PriceList>(read)));
    }
};

}  // namespace varnock

#include "pricelistmodule.moc"

#pragma once
// The price list: every rate, minimum and threshold the engine prices with, and the entries of
// the twelve choice lists. The built-in list is the shop's standing one; a list read from a
// file (pricelistfile.h) replaces it as a whole or not at all.

#include <QDate>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace varnock {

// The constants of one priced layer count. Money in yuan, rates in yuan per cm².
struct LayerRates {
    QString text;
    double rate = 0;                // customer base rate
    double costPerCm2 = 0;          // production cost
    double films = 0;               // films before the second silkscreen side
    double sampleMinimum = 0;       // minimum charge of a sample order
    double sampleCostFloor = 0;     // production cost a sample's balance counts at least
    double sampleNoticeAmount = 0;  // a sample total equal to it is announced as the minimum
    double followUpMinimum = 0;     // minimum charge of a repeat order
    bool multilayer = false;        // warned about on a direct batch

    bool operator==(const LayerRates&) const = default;
};

// A surcharge per cm² of one entry of a rated choice box. An entry priced at the base rate
// is listed with 0, so that the list says which texts it knows.
struct Surcharge {
    QString text;
    double rate = 0;

    bool operator==(const Surcharge&) const = default;
};

// The film fee's minimum rises for large boards: from a board side of `from` mm on, it is
// `minimum` yuan.
struct FilmBand {
    double from = 0;
    double minimum = 0;

    bool operator==(const FilmBand&) const = default;
};

// What the customer door (the web service) takes: the largest value of each number a
// customer may send. Defaults are generous; a shop lowers them in its list's [door] table.
struct DoorLimits {
    double length = 1000;       // mm
    double width = 1000;        // mm
    double quantity = 1000000;  // boards
    double cnc = 1000000;       // mm per board
    double slot = 1000000;      // mm per board
    double upTo = 100000;       // the largest quantity an exploration prices
    double quantities = 100;    // quantities in one quantity table

    bool operator==(const DoorLimits&) const = default;
};

// Who the shop is, as its printed quotations say (the [shop] table); empty when not given.
struct ShopDetails {
    QString name;
    QString address;
    QString telephone;

    bool operator==(const ShopDetails&) const = default;
};

struct PriceList {
    QString name;
    QDate effective;  // null when the list names no date

    std::vector<LayerRates> layers;

    double sampleArea = 0;       // cm² a sample's minimum charge covers
    double sampleBoards = 0;     // boards a sample's minimum charge covers
    double directBatchArea = 0;  // a direct batch needs an order area above it (cm²)

    double filmPricePerCm2 = 0;
    double filmMinimum = 0;           // below the first band
    std::vector<FilmBand> filmBands;  // `from` strictly increasing

    double cncRatePerMm = 0;   // per board
    double slotRatePerMm = 0;  // per board

    std::vector<Surcharge> finish, silkscreen, line, hole;

    // The entries of the twelve choice boxes, in the order of ChoiceBoxes().
    std::array<std::vector<QString>, 12> choices;

    DoorLimits door;
    ShopDetails shop;

    bool operator==(const PriceList&) const = default;

    // The rates of a layer text, or null when the list does not price it.
    const LayerRates* FindLayer(QStringView text) const;
    // The surcharges of a rated choice box other than the layers; null for any other box.
    const std::vector<Surcharge>* Surcharges(int control) const;
    std::vector<Surcharge>* Surcharges(int control);
    // The surcharge of `text` in box `control`; 0 for a text the box's table does not know.
    double SurchargeRate(int control, QStringView text) const;
    // The film fee's minimum for a board of these sides (mm).
    double FilmMinimumFor(double length, double width) const;
    // The entries of a choice box; empty for any other box.
    std::span<const QString> Choices(int control) const;
};

// The layer text of a priced copper layer count (kPricedLayerCounts), or nothing.
std::optional<QStringView> LayerText(int copperLayers);
// The priced layer texts in count order, joined by "、" and, before the last, by `last`
// ("或 ": a blank before the digit of "8 层").
QString PricedLayerNames(QStringView last);

// The boxes whose entries carry rates: the layers and the four surcharge tables.
bool IsRatedBox(int control);

// The list the shop prices with when no other is active.
const PriceList& BuiltInPriceList();

}  // namespace varnock

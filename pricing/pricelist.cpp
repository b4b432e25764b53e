/*
 * Builds the shop's built-in price list and answers lookups on any list. MakeBuiltIn fills the
 * per-layer rates in the order of kPricedLayerCounts, the surcharge tables, film, CNC and slot
 * rates, and copies every choice box's entries; BuiltInPriceList builds it once and hands out that
 * same object. Lookups are linear searches by exact text, and a text or control not found gives
 * null, 0 or an empty span. IsRatedBox judges by the built-in list whatever list is active.
 */
#include "pricelist.h"

#include <algorithm>

#include "boxes.h"
#include "controls.h"
#include "layercounts.h"
#include "texts.h"

namespace varnock {

namespace {

// The text of each priced layer count, in the order of kPricedLayerCounts.
constexpr std::array<QStringView, kPricedLayerCounts.size()> kLayerTexts{
    text::kSingleSided, text::kDoubleSided, text::kFourLayers, text::kSixLayers,
    text::kEightLayers};

PriceList MakeBuiltIn() {
    using namespace text;
    PriceList list;
    list.name = QStringLiteral("内置价目表");
    // Per layer count, in the order of kPricedLayerCounts: rate, cost, films, sample minimum,
    // sample cost floor, sample notice amount, repeat minimum, multilayer.
    const LayerRates rates[kPricedLayerCounts.size()]{
        {{}, 0.035, 0.03, 3, 80, 100, 180, 180, false},
        {{}, 0.05, 0.046, 5, 100, 100, 200, 200, false},
        {{}, 0.135, 0.12, 7, 900, 800, 1000, 800, true},
        {{}, 0.2, 0.16, 9, 1100, 1000, 1200, 1000, true},
        {{}, 0.28, 0.22, 11, 1400, 1200, 1500, 1200, true},
    };
    // Row l takes its text from kLayerTexts[l], so the rates array must keep the order of
    // kPricedLayerCounts.
    for (size_t l = 0; l < kPricedLayerCounts.size(); ++l) {
        list.layers.push_back(rates[l]);
        list.layers.back().text = kLayerTexts[l].toString();
    }
    list.sampleArea = 1500;
    list.sampleBoards = 50;
    list.directBatchArea = 5000;
    list.filmPricePerCm2 = 0.07;
    list.filmMinimum = 100;
    // Bands in increasing `from`, as FilmMinimumFor needs: a board with a 300 mm side gets a
    // minimum of 150, one with a side of 400 mm or more gets 200, and smaller boards get
    // filmMinimum, 100.
    list.filmBands = {{250, 150}, {400, 200}};
    list.cncRatePerMm = 0.0015;
    list.slotRatePerMm = 0.015;
    const auto row = [](QStringView text, double rate) { return Surcharge{text.toString(), rate}; };
    list.finish = {row(kLeadedHasl, 0), row(kLeadFreeHasl, 0.012), row(kGold, 0),
                   row(kGoldFingerLeaded, 0.012), row(kGoldFingerLeadFree, 0.022)};
    // Only two sides can be printed; the wider tracks and the larger holes are the base price.
    list.silkscreen = {row(kSilkOneSide, 0), row(kSilkBothSides, 0.0015)};
    list.line = {row(kLine0p3, 0), row(kLine0p254, 0), row(kLine0p2, 0.0015),
                 row(kLine0p15, 0.0025)};
    list.hole = {row(kHole0p5Pad1p0, 0), row(kHole0p4Pad0p9, 0), row(kHole0p3Pad0p8, 0.00075),
                 row(kHole0p3Pad0p6, 0.0015)};
    const auto boxes = ChoiceBoxes();
    // choices[b] holds the entries of ChoiceBoxes()[b]; Choices relies on this shared index to
    // find a control's entries.
    for (size_t b = 0; b < boxes.size(); ++b) {
        for (QStringView entry : boxes[b]->entries) {
            list.choices[b].push_back(entry.toString());
        }
    }
    return list;
}

}  // namespace

std::optional<QStringView> LayerText(int copperLayers) {
    for (size_t l = 0; l < kPricedLayerCounts.size(); ++l) {
        if (kPricedLayerCounts[l] == copperLayers) {
            return kLayerTexts[l];
        }
    }
    return std::nullopt;
}

QString PricedLayerNames(QStringView last) {
    QString names;
    for (size_t l = 0; l < kLayerTexts.size(); ++l) {
        if (l > 0) {
            // Every separator is 、 except the one before the last text, which is `last`: with five
            // texts, the first four are joined by 、 and the fifth follows `last`.
            names += l + 1 == kLayerTexts.size() ? last : QStringView(u"、");
        }
        names += kLayerTexts[l];
    }
    return names;
}

const PriceList& BuiltInPriceList() {
    // Built once on first call; every caller gets a reference to this same list.
    static const PriceList list = MakeBuiltIn();
    return list;
}

bool IsRatedBox(int control) {
    // Decided by the built-in list's tables, so the answer does not depend on the list in use.
    return control == ctl::Layers || BuiltInPriceList().Surcharges(control) != nullptr;
}

const LayerRates* PriceList::FindLayer(QStringView text) const {
    for (const LayerRates& row : layers) {
        if (text == row.text) {
            return &row;
        }
    }
    return nullptr;
}

const std::vector<Surcharge>* PriceList::Surcharges(int control) const {
    switch (control) {
        case ctl::Finish:
            return &finish;
        case ctl::SilkLayers:
            return &silkscreen;
        case ctl::Line:
            return &line;
        case ctl::Hole:
            return &hole;
        default:
            return nullptr;
    }
}

std::vector<Surcharge>* PriceList::Surcharges(int control) {
    // Reuses the const lookup; removing const again is sound because this overload runs only on a
    // non-const object.
    return const_cast<std::vector<Surcharge>*>(std::as_const(*this).Surcharges(control));
}

double PriceList::SurchargeRate(int control, QStringView text) const {
    // A box without a table and a text its table lacks both give 0, the same as an entry listed at
    // the base rate.
    if (const auto* table = Surcharges(control)) {
        for (const Surcharge& row : *table) {
            if (text == row.text) {
                return row.rate;
            }
        }
    }
    return 0;
}

double PriceList::FilmMinimumFor(double length, double width) const {
    // Searched from the highest band down, so the largest band either side reaches wins; a side
    // exactly at `from` belongs to that band.
    for (auto band = filmBands.rbegin(); band != filmBands.rend(); ++band) {
        if (length >= band->from || width >= band->from) {
            return band->minimum;
        }
    }
    return filmMinimum;
}

std::span<const QString> PriceList::Choices(int control) const {
    const auto boxes = ChoiceBoxes();
    for (size_t b = 0; b < boxes.size(); ++b) {
        if (boxes[b]->control == control) {
            return choices[b];
        }
    }
    // A control that is not a choice box gets an empty span.
    return {};
}

}  // namespace varnock

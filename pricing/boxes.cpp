/*
 * Holds the single table of quotation-form boxes and the lookups over it. Boxes returns kBoxes as
 * is, and FindBox and FindBoxByKey search it linearly. ExchangeOrder and ChoiceBoxes each build a
 * pointer array from it on first call and keep it in a function-local static. Every pointer these
 * lookups return points into kBoxes, a namespace-scope constant that outlives all callers.
 */
#include "boxes.h"

#include <algorithm>
#include <array>

#include "controls.h"
#include "ordertypes.h"
#include "texts.h"

namespace varnock {

namespace {

using namespace text;
using R = QuoteRecord;

// The choice lists; entry 0 is what a fresh form shows.
constexpr QStringView kMaterials[]{kFr4};
// Each list's entry 0 is the value a fresh form shows in that box, so reordering a list changes
// the starting form.
constexpr QStringView kThicknesses[]{kThickness1p6, kThickness1p2, kThickness1p0, kThickness0p8};
constexpr QStringView kLayerEntries[]{kDoubleSided, kFourLayers, kSingleSided};
constexpr QStringView kFinishes[]{kLeadedHasl, kGold, kGoldFingerLeaded};
constexpr QStringView kVias[]{kViaTented, kViaOpen};
constexpr QStringView kSilkSides[]{kSilkOneSide, kSilkBothSides};
constexpr QStringView kSilkInks[]{kInkWhiteText, kInkBlackText, kInkBlueText,
                                  kInkGreenText, kInkRedText,   kInkYellowText};
constexpr QStringView kMaskInks[]{kMaskGreen, kMaskYellow, kMaskBlue,
                                  kMaskRed,   kMaskWhite,  kMaskBlack};
constexpr QStringView kLines[]{kLine0p3, kLine0p254, kLine0p2, kLine0p15};
constexpr QStringView kHoles[]{kHole0p5Pad1p0, kHole0p4Pad0p9, kHole0p3Pad0p8, kHole0p3Pad0p6};
constexpr QStringView kOutlines[]{kRectangular, kNonRectangular};

// kQuoted and kFree fill the table's `quoted` column. kNoMember and kNoEntries fill the member and
// entries columns of boxes that carry no record member or no choice list.
constexpr bool kQuoted = true;
constexpr bool kFree = false;
constexpr std::monostate kNoMember{};
constexpr std::span<const QStringView> kNoEntries{};

// clang-format off
const std::array<Box, 31> kBoxes{{
    {ctl::Material,    u"material",    u"material",    kNoMember,          -1, kMaterials,    kQuoted, kLabelMaterial},
    {ctl::Thickness,   u"thickness",   u"thickness",   kNoMember,          -1, kThicknesses,  kQuoted, kLabelThickness},
    {ctl::Layers,      u"layers",      u"layers",      kNoMember,          -1, kLayerEntries, kQuoted, kLabelLayers},
    {ctl::Finish,      u"finish",      u"finish",      kNoMember,          -1, kFinishes,     kQuoted, kLabelFinish},
    {ctl::Via,         u"via",         u"via",         kNoMember,          -1, kVias,         kQuoted, kLabelVia},
    {ctl::SilkLayers,  u"silkLayers",  u"silk-layers", kNoMember,          -1, kSilkSides,    kQuoted, kLabelSilkLayers},
    {ctl::SilkInk,     u"silkInk",     u"silk-ink",    kNoMember,          -1, kSilkInks,     kQuoted, kLabelSilkInk},
    {ctl::MaskInk,     u"maskInk",     u"mask-ink",    kNoMember,          -1, kMaskInks,     kQuoted, kLabelMaskInk},
    {ctl::Line,        u"line",        u"line",        kNoMember,          -1, kLines,        kQuoted, kLabelLine},
    {ctl::Hole,        u"hole",        u"hole",        kNoMember,          -1, kHoles,        kQuoted, kLabelHole},
    {ctl::Outline,     u"outline",     u"outline",     kNoMember,          -1, kOutlines,     kQuoted, kLabelOutline},
    {ctl::OrderType,   u"orderType",   u"order-type",  kNoMember,          -1, varnock::kOrderTypes, kQuoted, kLabelOrderType},
    {ctl::BoardLength, u"length",      u"length",      &R::m_boardLength,   0, kNoEntries,    kQuoted},
    {ctl::BoardWidth,  u"width",       u"width",       &R::m_boardWidth,    1, kNoEntries,    kQuoted},
    {ctl::CncLength,   u"cnc",         u"cnc",         &R::m_cncLength,     2, kNoEntries,    kQuoted},
    {ctl::SlotLength,  u"slot",        u"slot",        &R::m_slotLength,   11, kNoEntries,    kQuoted},
    {ctl::Quantity,    u"quantity",    u"quantity",    &R::m_quantity,      9, kNoEntries,    kQuoted},
    {ctl::FileName,    u"fileName",    u"file-name",   &R::m_fileName,      4, kNoEntries,    kFree},
    {ctl::FileFormat,  u"fileFormat",  u"file-format", &R::m_fileFormat,    3, kNoEntries,    kFree},
    {ctl::PricePerCm2, u"pricePerCm2", {},             &R::m_pricePerCm2,  14, kNoEntries,    kFree},
    {ctl::UnitPrice,   u"unitPrice",   {},             &R::m_unitPrice,    10, kNoEntries,    kFree},
    {ctl::FilmFee,     u"filmFee",     {},             &R::m_filmFee,       5, kNoEntries,    kFree},
    {ctl::Total,       u"total",       {},             &R::m_total,        12, kNoEntries,    kFree},
    {ctl::OrderArea,   u"orderArea",   {},             &R::m_orderArea,    18, kNoEntries,    kFree},
    {ctl::CostPerCm2,  u"costPerCm2",  {},             &R::m_costPerCm2,    8, kNoEntries,    kFree},
    {ctl::CostPerPcs,  u"costPerPcs",  {},             &R::m_costPerPcs,   13, kNoEntries,    kFree},
    {ctl::TotalCost,   u"totalCost",   {},             &R::m_totalCost,     7, kNoEntries,    kFree},
    {ctl::Balance,     u"balance",     {},             &R::m_balance,       6, kNoEntries,    kFree},
    {ctl::RateSum,     u"rateSum",     {},             &R::m_rateSum,      15, kNoEntries,    kFree},
    {ctl::CncSlot,     {},             {},             &R::m_cncSlotIncluded, 16, kNoEntries, kFree},
    {ctl::SheetPath,   {},             {},             &R::m_sheetPath,    17, kNoEntries,    kFree},
}};
// clang-format on

constexpr size_t kExchanged = 19;

// Places each exchanged box at the slot its `exchange` field names. The table uses positions 0 to
// 18 once each, filling all 19 slots. A position of 19 or more would make at() throw, and a slot
// no box names would stay null.
std::array<const Box*, kExchanged> MakeExchangeOrder() {
    std::array<const Box*, kExchanged> order{};
    for (const Box& box : kBoxes) {
        if (box.exchange >= 0) {
            order.at(size_t(box.exchange)) = &box;
        }
    }
    return order;
}

// Collects, in table order, the boxes with a non-empty entry list, which are the first twelve
// rows. A thirteenth such row would make at() throw, and fewer would leave null pointers at the
// end.
std::array<const Box*, 12> MakeChoiceBoxes() {
    std::array<const Box*, 12> choices{};
    size_t n = 0;
    for (const Box& box : kBoxes) {
        if (!box.entries.empty()) {
            choices.at(n++) = &box;
        }
    }
    return choices;
}

}  // namespace

std::span<const Box> Boxes() {
    return kBoxes;
}

// Returns the first row whose control matches. Numbers with no row, such as ctl::Close or
// ctl::Compute, give null.
const Box* FindBox(int control) {
    const auto it = std::find_if(kBoxes.begin(), kBoxes.end(),
                                 [control](const Box& box) { return box.control == control; });
    return it == kBoxes.end() ? nullptr : &*it;
}

const Box* FindBoxByKey(QStringView key) {
    // Boxes that are not reported hold an empty key, so this early return keeps an empty query
    // from matching them.
    if (key.isEmpty()) {
        return nullptr;
    }
    const auto it = std::find_if(kBoxes.begin(), kBoxes.end(),
                                 [key](const Box& box) { return box.key == key; });
    return it == kBoxes.end() ? nullptr : &*it;
}

std::span<const Box* const> ExchangeOrder() {
    // Built on the first call and then reused. Initialization of a function-local static runs once
    // even when several threads call at the same time.
    static const auto order = MakeExchangeOrder();
    return order;
}

std::span<const Box* const> ChoiceBoxes() {
    static const auto choices = MakeChoiceBoxes();
    return choices;
}

}  // namespace varnock

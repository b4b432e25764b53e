/*
 * Holds the entry lists of the twelve choice controls, each paired with its control number, and
 * hands them out through ChoiceLists. The entries are views over string literals and text
 * constants, so the lists need no setup. The returned span stays valid for the whole program.
 */
#include "choices.h"

#include <array>

#include "controls.h"
#include "texts.h"

namespace varnock {

namespace {

using namespace text;

constexpr QStringView kMaterials[]{u"FR-4"};
constexpr QStringView kThicknesses[]{u"1.6", u"1.2", u"1.0", u"0.8"};
constexpr QStringView kLayerEntries[]{kDoubleSided, kFourLayers, kSingleSided};
constexpr QStringView kFinishes[]{kLeadedHasl, kGold, kGoldFingerLeaded};
constexpr QStringView kVias[]{u"过孔盖油", u"过孔不盖油"};
constexpr QStringView kSilkSides[]{kSilkOneSide, kSilkBothSides};
constexpr QStringView kSilkInks[]{u"白字", u"黑字", u"蓝字", u"绿字", u"红字", u"黄字"};
constexpr QStringView kMaskInks[]{u"绿油", u"黄油", u"蓝油", u"红油", u"白油", u"黑油"};
constexpr QStringView kLines[]{u"0.3/0.3", u"0.254/0.254", u"0.2/0.2", u"0.15/0.15"};
constexpr QStringView kHoles[]{u"0.5/1.0", u"0.4/0.9", u"0.3/0.8", u"0.3/0.6"};
constexpr QStringView kOutlines[]{kRectangular, kNonRectangular};
constexpr QStringView kOrderTypes[]{kSample, kDirectBatch, kFollowUp};

// Rows follow the order in which the window fills its choice controls; an entry's position in its
// list is its index in that control.
const std::array<ChoiceList, 12> kLists{{
    {ctl::Material, kMaterials},
    {ctl::Thickness, kThicknesses},
    {ctl::Layers, kLayerEntries},
    {ctl::Finish, kFinishes},
    {ctl::Via, kVias},
    {ctl::SilkLayers, kSilkSides},
    {ctl::SilkInk, kSilkInks},
    {ctl::MaskInk, kMaskInks},
    {ctl::Line, kLines},
    {ctl::Hole, kHoles},
    {ctl::Outline, kOutlines},
    {ctl::OrderType, kOrderTypes},
}};

}  // namespace

std::span<const ChoiceList> ChoiceLists() {
    return kLists;
}

}  // namespace varnock

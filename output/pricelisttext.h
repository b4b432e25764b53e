#pragma once
// A price list in words, for the window that edits it: each amount with the group, row and
// column it is shown under, how an amount is read from a typed text, and how a list differs
// from another.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>
#include <vector>

#include "pricing/pricelist.h"

namespace varnock {

inline constexpr QStringView kLayerGroup = u"板层";
inline constexpr QStringView kSurchargeGroup = u"加价";
inline constexpr QStringView kOtherGroup = u"其它";
inline constexpr QStringView kMultilayerColumn = u"多层板";

// One amount of a list, where it is shown, and the list member that holds it.
struct AmountField {
    QStringView group;
    QString row;
    QString column;
    std::function<double&(PriceList&)> at;
};

// Every amount of `list`, group by group, in the order the file gives them.
std::vector<AmountField> AmountFields(const PriceList& list);

// A typed amount: the whole text (blanks around it aside) a finite number of at least 0.
std::optional<double> ReadAmount(QStringView text);

// What an amount typed into the window must be.
inline constexpr QStringView kAmountRule = u"应是一个不小于 0 的数";

// How `list` differs from `base`, one line each: changed amounts ("row column：old → new"),
// amounts only one of them has, the multilayer marks and the choice lists.
QStringList PriceListDifferences(const PriceList& list, const PriceList& base);

// "名称（生效日期 …）" for a list; the date only when it has one.
QString PriceListTitle(const PriceList& list);

}  // namespace varnock

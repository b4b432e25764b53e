/*
 * Turns a price list into editable amount fields. Each field pairs a group, row and column label
 * with an accessor that returns a reference to the matching member of whatever PriceList it is
 * handed. PriceListDifferences builds fields for copies of two lists and matches them by label.
 * ReadAmount checks a typed amount, and PriceListTitle names a list.
 */
#include "pricelisttext.h"

#include <charconv>
#include <cmath>
#include <string>

#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

// Pairs a column heading with a pointer to a double member of LayerRates; the array order below is
// the column order of every layer row.
struct LayerColumn {
    QStringView column;
    double LayerRates::*member;
};
constexpr LayerColumn kLayerColumns[]{
    {u"客户单价 ￥/cm²", &LayerRates::rate},
    {u"生产成本 ￥/cm²", &LayerRates::costPerCm2},
    {u"菲林张数", &LayerRates::films},
    {u"样板最低收费 ￥", &LayerRates::sampleMinimum},
    {u"样板成本至少 ￥", &LayerRates::sampleCostFloor},
    {u"样板提示金额 ￥", &LayerRates::sampleNoticeAmount},
    {u"后续订购最低收费 ￥", &LayerRates::followUpMinimum},
};

struct OtherRow {
    QStringView row;
    double PriceList::*member;
};
// Each entry becomes one row of the "其它" group, shown under the value column.
constexpr OtherRow kOtherRows[]{
    {u"样板最低收费所含面积 cm²", &PriceList::sampleArea},
    {u"样板最低收费所含块数", &PriceList::sampleBoards},
    {u"直接批量须大于的订购面积 cm²", &PriceList::directBatchArea},
    {u"菲林价格 ￥/cm²", &PriceList::filmPricePerCm2},
    {u"菲林费最低收费 ￥", &PriceList::filmMinimum},
    {u"CNC ￥/mm", &PriceList::cncRatePerMm},
    {u"槽孔 ￥/mm", &PriceList::slotRatePerMm},
};

constexpr QStringView kValueColumn = u"数值";
constexpr QStringView kSurchargeColumn = u"加价 ￥/cm²";

}  // namespace

std::vector<AmountField> AmountFields(const PriceList& list) {
    std::vector<AmountField> fields;
    for (size_t l = 0; l < list.layers.size(); ++l) {
        for (const LayerColumn& column : kLayerColumns) {
            fields.push_back({kLayerGroup, list.layers[l].text, column.column.toString(),
                              [l, member = column.member](PriceList& p) -> double& {
                                  return p.layers.at(l).*member;
                              }});
        }
    }
    // Only choice boxes whose control has a surcharge table give rows, each labelled "box
    // label：entry text".
    for (const Box* box : ChoiceBoxes()) {
        const auto* table = list.Surcharges(box->control);
        if (!table) {
            continue;
        }
        for (size_t e = 0; e < table->size(); ++e) {
            fields.push_back({kSurchargeGroup, Concat(box->label, u"：", (*table)[e].text),
                              kSurchargeColumn.toString(),
                              [control = box->control, e](PriceList& p) -> double& {
                                  return p.Surcharges(control)->at(e).rate;
                              }});
        }
    }
    for (const OtherRow& row : kOtherRows) {
        fields.push_back({kOtherGroup, row.row.toString(), kValueColumn.toString(),
                          [member = row.member](PriceList& p) -> double& { return p.*member; }});
    }
    // Each film band gives two rows, numbered from 1: band 0 yields "菲林分档 1：板边达到 mm" and "菲林分档
    // 1：最低收费 ￥".
    for (size_t b = 0; b < list.filmBands.size(); ++b) {
        const QString band = QStringLiteral("菲林分档 %1：").arg(b + 1);
        fields.push_back({kOtherGroup, Concat(band, u"板边达到 mm"), kValueColumn.toString(),
                          [b](PriceList& p) -> double& { return p.filmBands.at(b).from; }});
        fields.push_back({kOtherGroup, Concat(band, u"最低收费 ￥"), kValueColumn.toString(),
                          [b](PriceList& p) -> double& { return p.filmBands.at(b).minimum; }});
    }
    return fields;
}

std::optional<double> ReadAmount(QStringView text) {
    // Blanks are trimmed first; from_chars then reads the number without regard to the locale, so
    // " 2.5 " gives 2.5.
    const std::string bytes = text.trimmed().toUtf8().toStdString();
    if (bytes.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    // The whole text must be consumed and the value finite and not negative: "2.5元" stops early,
    // "inf" and "nan" fail isfinite, and "-1" fails the last test.
    if (error != std::errc() || end != bytes.data() + bytes.size() || !std::isfinite(value) ||
        value < 0) {
        return std::nullopt;
    }
    return value;
}

QStringList PriceListDifferences(const PriceList& list, const PriceList& base) {
    QStringList lines;
    // Copies, because an accessor needs a non-const PriceList; the references it returns point
    // into a and b, so the two arguments are not touched.
    PriceList a = list;
    PriceList b = base;
    const auto inList = AmountFields(a);
    const auto inBase = AmountFields(b);
    // Matches a field by its three labels with a linear search; when labels repeat, the first
    // match wins.
    const auto find = [](const std::vector<AmountField>& fields, const AmountField& field) {
        for (const AmountField& other : fields) {
            if (other.group == field.group && other.row == field.row &&
                other.column == field.column) {
                return &other;
            }
        }
        return static_cast<const AmountField*>(nullptr);
    };
    for (const AmountField& field : inList) {
        const double value = field.at(a);
        if (const AmountField* old = find(inBase, field)) {
            const double before = old->at(b);
            // Exact comparison: any change in the stored double produces a "old → new" line.
            if (before != value) {
                lines << Concat(field.row, u' ', field.column, u"：", FormatNumber(before), u" → ",
                                FormatNumber(value));
            }
        } else {
            lines << Concat(u"新增 ", field.row, u' ', field.column, u"：", FormatNumber(value));
        }
    }
    // Fields only the base has are reported as "没有" lines; fields only the list has were already
    // reported as "新增" lines above.
    for (const AmountField& field : inBase) {
        if (!find(inList, field)) {
            lines << Concat(u"没有 ", field.row, u' ', field.column);
        }
    }
    // The multilayer mark is compared only for layers present in both lists, found by their text;
    // the line shows the list's new value.
    for (const LayerRates& row : list.layers) {
        const LayerRates* old = base.FindLayer(row.text);
        if (old && old->multilayer != row.multilayer) {
            lines << Concat(row.text, u' ', kMultilayerColumn, u"：",
                            row.multilayer ? u"是" : u"否");
        }
    }
    const auto boxes = ChoiceBoxes();
    // Choice lists are compared by the position of each box in ChoiceBoxes(); on any difference,
    // the list's whole entry list is shown, joined by "、".
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (list.choices[i] != base.choices[i]) {
            QStringList entries;
            for (const QString& entry : list.choices[i]) {
                entries << entry;
            }
            lines << Concat(boxes[i]->label, u" 的选项：", entries.join(u"、"));
        }
    }
    return lines;
}

QString PriceListTitle(const PriceList& list) {
    // Without a valid date the title is the name alone; otherwise the date is appended as
    // yyyy-MM-dd.
    if (!list.effective.isValid()) {
        return list.name;
    }
    return Concat(list.name, u"（生效日期 ", list.effective.toString(u"yyyy-MM-dd"), u"）");
}

}  // namespace varnock

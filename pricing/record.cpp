#include "record.h"

#include <array>
#include <cfloat>
#include <cmath>

#include "controls.h"
#include "numbers.h"
#include "texts.h"

namespace varnock {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

using R = QuoteRecord;

const std::array<Binding, 19> kBindings{{
    {ctl::BoardLength, &R::m_boardLength},
    {ctl::BoardWidth, &R::m_boardWidth},
    {ctl::CncLength, &R::m_cncLength},
    {ctl::FileFormat, &R::m_fileFormat},
    {ctl::FileName, &R::m_fileName},
    {ctl::FilmFee, &R::m_filmFee},
    {ctl::Balance, &R::m_balance},
    {ctl::TotalCost, &R::m_totalCost},
    {ctl::CostPerCm2, &R::m_costPerCm2},
    {ctl::Quantity, &R::m_quantity},
    {ctl::UnitPrice, &R::m_unitPrice},
    {ctl::SlotLength, &R::m_slotLength},
    {ctl::Total, &R::m_total},
    {ctl::CostPerPcs, &R::m_costPerPcs},
    {ctl::PricePerCm2, &R::m_pricePerCm2},
    {ctl::RateSum, &R::m_rateSum},
    {ctl::CncSlot, &R::m_cncSlotIncluded},
    {ctl::SheetPath, &R::m_sheetPath},
    {ctl::OrderArea, &R::m_orderArea},
}};

}  // namespace

std::span<const Binding> ValueBindings() {
    return kBindings;
}

void ExchangeToControls(const QuoteRecord& record, FormView& form) {
    for (const Binding& b : kBindings) {
        std::visit(
            Overloaded{
                [&](double R::*m) { form.setControlText(b.control, FormatNumber(record.*m)); },
                [&](float R::*m) {
                    form.setControlText(b.control, FormatNumber(double(record.*m), kFloatDigits));
                },
                [&](QString R::*m) { form.setControlText(b.control, record.*m); },
                [&](int R::*m) { form.setChecked(b.control, record.*m != 0); },
            },
            b.member);
    }
}

std::optional<int> ExchangeToRecord(QuoteRecord& record, const FormView& form) {
    for (const Binding& b : kBindings) {
        const bool ok =
            std::visit(Overloaded{
                           [&](double R::*m) {
                               const auto value = ReadNumber(form.controlText(b.control));
                               if (value) {
                                   record.*m = *value;
                               }
                               return value.has_value();
                           },
                           [&](float R::*m) {
                               // A number beyond the range of a float is too large for this box.
                               const auto value = ReadNumber(form.controlText(b.control));
                               const bool fits = value && std::fabs(*value) <= double(FLT_MAX);
                               if (fits) {
                                   record.*m = float(*value);
                               }
                               return fits;
                           },
                           [&](QString R::*m) {
                               record.*m = form.controlText(b.control);
                               return true;
                           },
                           [&](int R::*m) {
                               record.*m = form.isChecked(b.control) ? 1 : 0;
                               return true;
                           },
                       },
                       b.member);
        if (!ok) {
            return b.control;
        }
    }
    return std::nullopt;
}

bool UpdateData(QuoteRecord& record, FormView& form, MessageSink& sink, bool saveAndValidate) {
    if (!saveAndValidate) {
        ExchangeToControls(record, form);
        return true;
    }
    if (const auto failed = ExchangeToRecord(record, form)) {
        sink.showMessage(text::kNotANumber.toString());
        form.numberRejected(*failed);
        return false;
    }
    return true;
}

}  // namespace varnock

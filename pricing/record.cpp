/*
 * Copies a QuoteRecord to and from a FormView, box by box, in the order ExchangeOrder() gives.
 * Each Box names its control and holds its bound member as a variant: no member, or a pointer to a
 * double, float, QString or int member of the record. std::visit picks the handler from which of
 * these the box holds. Toward the form every bound member is written. Toward the record, reading
 * stops at the first box whose text is not an acceptable number. UpdateData chooses the direction
 * and, on a failed read, reports the failing control.
 */
#include "record.h"

#include <array>
#include <cfloat>
#include <cmath>

#include "boxes.h"
#include "numbers.h"
#include "texts.h"

namespace varnock {

namespace {

// Merges several lambdas into one callable, so std::visit calls whichever lambda takes the pointer
// type the box holds.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

using R = QuoteRecord;

}  // namespace

void ExchangeToControls(const QuoteRecord& record, FormView& form) {
    for (const Box* b : ExchangeOrder()) {
        std::visit(
            Overloaded{
                [](std::monostate) {},
                [&](double R::*m) { form.setControlText(b->control, FormatNumber(record.*m)); },
                [&](float R::*m) {
                    form.setControlText(b->control, FormatNumber(double(record.*m), kFloatDigits));
                },
                [&](QString R::*m) { form.setControlText(b->control, record.*m); },
                [&](int R::*m) { form.setChecked(b->control, record.*m != 0); },
            },
            b->member);
    }
}

std::optional<int> ExchangeToRecord(QuoteRecord& record, const FormView& form) {
    for (const Box* b : ExchangeOrder()) {
        const bool ok =
            std::visit(Overloaded{
                           [](std::monostate) { return true; },
                           [&](double R::*m) {
                               // When the text holds no number the member keeps its old value, and
                               // the false result ends the exchange at this box.
                               const auto value = ReadNumber(form.controlText(b->control));
                               if (value) {
                                   record.*m = *value;
                               }
                               return value.has_value();
                           },
                           [&](float R::*m) {
                               // A number beyond the range of a float is too large for this box.
                               const auto value = ReadNumber(form.controlText(b->control));
                               // A value past the float range is refused rather than stored as an
                               // infinite float: 1e39 reads as a double but exceeds FLT_MAX, so
                               // the box fails.
                               const bool fits = value && std::fabs(*value) <= double(FLT_MAX);
                               if (fits) {
                                   record.*m = float(*value);
                               }
                               return fits;
                           },
                           [&](QString R::*m) {
                               // Text and check boxes always succeed, so only number boxes can
                               // stop the exchange.
                               record.*m = form.controlText(b->control);
                               return true;
                           },
                           [&](int R::*m) {
                               record.*m = form.isChecked(b->control) ? 1 : 0;
                               return true;
                           },
                       },
                       b->member);
        if (!ok) {
            return b->control;
        }
    }
    return std::nullopt;
}

bool UpdateData(QuoteRecord& record, FormView& form, MessageSink& sink, bool saveAndValidate) {
    if (!saveAndValidate) {
        ExchangeToControls(record, form);
        return true;
    }
    // The message is shown first and only then is the form told which control failed.
    if (const auto failed = ExchangeToRecord(record, form)) {
        sink.showMessage(text::kNotANumber.toString());
        form.numberRejected(*failed);
        return false;
    }
    return true;
}

}  // namespace varnock

/*
 * Computes a quotation from the form and the price list. ComputeQuote runs a fixed sequence: the
 * form exchange, input checks, one board's prices through PriceBoard, the order type's total rule,
 * rounding, and writing the record back to the controls. Each PricingEngine rate reads the
 * control's current text and looks it up in the price list. An optional QuoteTrace collects
 * intermediate figures along the way. Any failing step shows a message and returns Stopped before
 * MarkQuotationFinished is reached.
 */
#include "engine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "controls.h"
#include "numbers.h"
#include "ordertypes.h"
#include "quotestate.h"
#include "texts.h"

namespace varnock {

namespace {

// Indexed by decimal places n and by n + 1, so RoundHalfUp accepts n only from 0 to 6; callers use
// 2 and 3.
constexpr std::array<double, 8> kPowersOfTen{1, 10, 100, 1000, 10000, 100000, 1e6, 1e7};

// True when v truncates to a signed 64-bit integer without overflow (false for NaN).
bool FitsInt64(double v) {
    // Both bounds are ±2^63. Any comparison with NaN is false, so NaN fails the check.
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0;
}

}  // namespace

// Truncates x·10^(n+1) and rounds up when its last digit is 5 or more. For x = 2.125 and n = 2,
// wide is 2125, the digit is 5, and k is 212, giving 2.13. Returns nothing when the widened value
// would overflow int64.
std::optional<double> RoundHalfUp(double x, int n) {
    if (x == 0) {
        return x;
    }
    const double scale = kPowersOfTen[size_t(n)];
    const double wide = x * kPowersOfTen[size_t(n) + 1];
    if (!FitsInt64(wide)) {
        return std::nullopt;
    }
    const std::int64_t t = std::int64_t(wide);
    // For a negative x the remainder is zero or negative, so u stays 0. For x = -2.125 that gives
    // -2.12.
    const std::int64_t d = t % 10;
    const std::int64_t u = d >= 5 ? 1 : 0;
    const std::int64_t k = std::int64_t(x * scale);  // |x * scale| < |wide|: fits as well
    return double(k + u) / scale;
}

const LayerRates* PricingEngine::Layer() const {
    // The layer row is looked up again from the control text on every call; null means the price
    // list has no such layer.
    return m_list.FindLayer(m_form.controlText(ctl::Layers));
}

double PricingEngine::OrderArea() const {
    return BoardAreaCm2(m_record.m_boardLength, m_record.m_boardWidth) * m_record.m_quantity;
}

double PricingEngine::LayerRate() const {
    const LayerRates* row = Layer();
    return row ? row->rate : 0;
}

double PricingEngine::LayerCostPerCm2() const {
    const LayerRates* row = Layer();
    // Without a layer row this falls back to the record's current cost, so PriceBoard's assignment
    // leaves it unchanged.
    return row ? row->costPerCm2 : m_record.m_costPerCm2;
}

double PricingEngine::FinishRate() const {
    return m_list.SurchargeRate(ctl::Finish, m_form.controlText(ctl::Finish));
}

double PricingEngine::SilkscreenRate() const {
    return m_list.SurchargeRate(ctl::SilkLayers, m_form.controlText(ctl::SilkLayers));
}

double PricingEngine::LineWidthRate() const {
    return m_list.SurchargeRate(ctl::Line, m_form.controlText(ctl::Line));
}

double PricingEngine::HoleSizeRate() const {
    return m_list.SurchargeRate(ctl::Hole, m_form.controlText(ctl::Hole));
}

bool HasRate(int control, QStringView text, const PriceList& list) {
    if (control == ctl::Layers) {
        return list.FindLayer(text) != nullptr;
    }
    const auto* table = list.Surcharges(control);
    return table && std::any_of(table->begin(), table->end(),
                                [text](const Surcharge& row) { return row.text == text; });
}

double PricingEngine::CncCharge() const {
    return m_record.m_cncLength == 0 ? 0 : m_record.m_cncLength * m_list.cncRatePerMm;
}

double PricingEngine::SlotCharge() const {
    return m_record.m_slotLength == 0 ? 0 : m_record.m_slotLength * m_list.slotRatePerMm;
}

std::optional<double> PricingEngine::FilmFee() const {
    const LayerRates* row = Layer();
    double films = row ? row->films : 0;
    // Printing silkscreen on both sides needs one more film than the layer row lists.
    if (m_form.controlText(ctl::SilkLayers) == text::kSilkBothSides) {
        films = films + 1;
    }
    const double length = m_record.m_boardLength;
    const double width = m_record.m_boardWidth;
    // A zero-area board is charged no film at all, and the minimum is never applied to it.
    if (length * width == 0) {
        return 0.0;
    }
    double fee = BoardAreaCm2(length, width) * films * m_list.filmPricePerCm2;
    const double minimum = m_list.FilmMinimumFor(length, width);
    // The trace records the computed fee before the minimum raises it, so filmRaised shows whether
    // the minimum decided the fee.
    if (m_trace) {
        m_trace->films = films;
        m_trace->filmPricePerCm2 = m_list.filmPricePerCm2;
        m_trace->filmComputed = fee;
        m_trace->filmMinimum = minimum;
        m_trace->filmRaised = fee < minimum;
    }
    if (fee < minimum) {
        fee = minimum;
    }
    // Rounding can fail on overflow, and PriceBoard turns that empty result into an out-of-range
    // stop.
    if (fee != 0) {
        return RoundHalfUp(fee, 2);
    }
    return fee;
}

void PricingEngine::PriceSample() {
    const LayerRates* row = Layer();
    if (!row) {
        return;
    }
    QuoteRecord& r = m_record;
    const double orderArea = OrderArea();
    double base = 0;
    double excess = 0;
    double covered = 0;
    auto rule = QuoteTrace::Rule::SampleQuantity;
    // Three rules, chosen in this order. A large order area prices the boards beyond the sample
    // area at the unit price. Otherwise a count above sampleBoards prices the extra boards.
    // Otherwise all boards are priced, raised to the sample minimum.
    if (orderArea >= m_list.sampleArea) {
        // covered is how many boards fit into the sample area. With a board of 50 cm² and a sample
        // area of 5000 cm², covered is 100, so 120 boards at 2 give an excess of 40.
        covered = m_list.sampleArea / BoardAreaCm2(r.m_boardLength, r.m_boardWidth);
        excess = (r.m_quantity - covered) * r.m_unitPrice;
        base = row->sampleMinimum;
        rule = QuoteTrace::Rule::SampleArea;
    } else if (r.m_quantity > m_list.sampleBoards) {
        covered = m_list.sampleBoards;
        excess = (r.m_quantity - m_list.sampleBoards) * r.m_unitPrice;
        base = row->sampleMinimum;
        rule = QuoteTrace::Rule::SampleOverQuantity;
        m_sink.showMessage(text::kSampleOverQuantity.toString());
    } else {
        base = r.m_quantity * r.m_unitPrice;
        if (base < row->sampleMinimum) {
            base = row->sampleMinimum;
            rule = QuoteTrace::Rule::SampleMinimum;
        }
    }
    if (m_trace) {
        m_trace->rule = rule;
        m_trace->base = base;
        m_trace->covered = covered;
        m_trace->excess = excess;
    }
    r.m_total = r.m_filmFee + base + excess;
    // A production cost below the sample floor is replaced by the floor when forming the balance.
    if (r.m_totalCost < row->sampleCostFloor) {
        r.m_balance = r.m_total - row->sampleCostFloor;
    } else {
        r.m_balance = r.m_total - r.m_totalCost;
    }
    // Shows its notice only on exact equality with the notice amount.
    if (r.m_total == row->sampleNoticeAmount) {
        m_sink.showMessage(Concat(text::kSampleMinimumPrefix, FormatNumber(row->sampleNoticeAmount),
                                  text::kSampleMinimumSuffix));
    }
}

bool PricingEngine::PriceDirectBatch() {
    QuoteRecord& r = m_record;
    // Written as a negated greater-than, so an area equal to the threshold, or NaN, is refused as
    // well.
    if (!(OrderArea() > m_list.directBatchArea)) {
        m_sink.showMessage(text::kDirectBatchTooSmall.toString());
        return false;
    }
    const LayerRates* row = Layer();
    if (!row) {
        return true;
    }
    if (row->multilayer) {
        m_sink.showMessage(text::kMultilayerRisk.toString());
    }
    // Unlike a sample, a direct batch has no minimum; its total is the boards plus the film fee.
    r.m_total = r.m_quantity * r.m_unitPrice + r.m_filmFee;
    r.m_balance = r.m_total - r.m_totalCost;
    if (m_trace) {
        m_trace->rule = QuoteTrace::Rule::DirectBatch;
        m_trace->base = r.m_quantity * r.m_unitPrice;
    }
    return true;
}

void PricingEngine::PriceFollowUp() {
    const LayerRates* row = Layer();
    if (!row) {
        return;
    }
    QuoteRecord& r = m_record;
    // A follow-up order adds no film fee, and ApplyOrderType also sets the record's fee to zero
    // afterwards.
    r.m_total = r.m_quantity * r.m_unitPrice;
    if (m_trace) {
        m_trace->rule = QuoteTrace::Rule::FollowUp;
        m_trace->base = r.m_total;
    }
    if (r.m_total < row->followUpMinimum) {
        r.m_total = row->followUpMinimum;
        if (m_trace) {
            m_trace->rule = QuoteTrace::Rule::FollowUpMinimum;
            m_trace->base = r.m_total;
        }
        m_sink.showMessage(Concat(text::kFollowUpMinimumPrefix, FormatNumber(row->followUpMinimum),
                                  text::kFollowUpMinimumSuffix));
    }
    r.m_balance = r.m_total - r.m_totalCost;
}

namespace {

// The checks that stop a computation before any price is formed. Returns the message that
// stops it, or nothing when the form can be priced.
std::optional<QStringView> InputProblem(const QuoteRecord& r, const FormView& form,
                                        const QString& orderType, const PriceList& list) {
    // Checks run in this order and the first failure is the one reported.
    if (r.m_boardLength <= 0) {
        return text::kNeedLength;
    }
    if (r.m_boardWidth <= 0) {
        return text::kNeedWidth;
    }
    if (r.m_quantity <= 0) {
        return text::kNeedQuantity;
    }
    if (r.m_cncLength < 0) {
        return text::kNegativeCnc;
    }
    if (r.m_slotLength < 0) {
        return text::kNegativeSlot;
    }
    if (!list.FindLayer(form.controlText(ctl::Layers))) {
        return text::kUnknownLayers;
    }
    if (!IsOrderType(orderType)) {
        return text::kUnknownOrderType;
    }
    return std::nullopt;
}

// The prices of one board: production cost, the customer's rate per cm² and price per board,
// and the film fee. Returns false when the film fee is out of range.
bool PriceBoard(QuoteRecord& r, const PricingEngine& engine, QuoteTrace* trace) {
    // Every rate is read before the film fee, and the film fee is read before any record member is
    // written. Only m_costPerCm2 is written first, and the engine methods read from the form.
    const double layerRate = engine.LayerRate();
    r.m_costPerCm2 = engine.LayerCostPerCm2();
    const double finishRate = engine.FinishRate();
    const double cncCharge = engine.CncCharge();
    const double slotCharge = engine.SlotCharge();
    const double silkscreenRate = engine.SilkscreenRate();
    const double lineWidthRate = engine.LineWidthRate();
    const double holeSizeRate = engine.HoleSizeRate();
    const auto filmFee = engine.FilmFee();
    if (!filmFee) {
        return false;
    }
    r.m_filmFee = *filmFee;

    const double boardArea = BoardAreaCm2(r.m_boardLength, r.m_boardWidth);
    // CNC and slot charges always enter the unit price, but enter the production cost only when
    // m_cncSlotIncluded is non-zero.
    if (r.m_cncSlotIncluded != 0) {
        r.m_costPerPcs = boardArea * r.m_costPerCm2 + cncCharge + slotCharge;
    } else {
        r.m_costPerPcs = boardArea * r.m_costPerCm2;
    }
    r.m_totalCost = r.m_costPerPcs * r.m_quantity;
    // The rate sum and the price per cm² are the same sum of five rates, stored in two members.
    r.m_rateSum = layerRate + finishRate + silkscreenRate + lineWidthRate + holeSizeRate;
    r.m_pricePerCm2 = layerRate + finishRate + silkscreenRate + lineWidthRate + holeSizeRate;
    r.m_unitPrice = boardArea * r.m_pricePerCm2 + cncCharge + slotCharge;
    if (trace) {
        trace->layerRate = layerRate;
        trace->finishRate = finishRate;
        trace->silkscreenRate = silkscreenRate;
        trace->lineWidthRate = lineWidthRate;
        trace->holeSizeRate = holeSizeRate;
        trace->pricePerCm2 = r.m_pricePerCm2;
        trace->boardArea = boardArea;
        trace->cncCharge = cncCharge;
        trace->slotCharge = slotCharge;
        trace->quantity = r.m_quantity;
        trace->unitPrice = r.m_unitPrice;
    }
    return true;
}

// The order type's rule: the total and the balance. Returns false when a direct batch is
// refused.
bool ApplyOrderType(QuoteRecord& r, PricingEngine& engine, QStringView orderType) {
    // The else branch covers follow-up. InputProblem has already refused any text that is not an
    // order type.
    if (orderType == text::kSample) {
        engine.PriceSample();
    } else if (orderType == text::kDirectBatch) {
        if (!engine.PriceDirectBatch()) {
            return false;
        }
    } else {
        engine.PriceFollowUp();
        r.m_filmFee = 0;
    }
    return true;
}

// Rounds the shown prices and counts the ordered area. All or nothing: returns false, changing
// nothing, when a value is out of range.
bool RoundResults(QuoteRecord& r) {
    // The ordered area is counted in whole cm² and shown in m².
    const double orderArea = BoardAreaCm2(r.m_boardLength, r.m_boardWidth) * r.m_quantity;
    // Every value is rounded before any member is written, so a failure leaves the record as it
    // was.
    const auto costPerPcs = RoundHalfUp(r.m_costPerPcs, 3);
    const auto totalCost = RoundHalfUp(r.m_totalCost, 2);
    const auto unitPrice = RoundHalfUp(r.m_unitPrice, 3);
    const auto total = RoundHalfUp(r.m_total, 2);
    const auto balance = RoundHalfUp(r.m_balance, 2);
    if (!FitsInt64(orderArea) || !costPerPcs || !totalCost || !unitPrice || !total || !balance) {
        return false;
    }
    // Truncates to whole cm², then shows the area in m². For example, 12345.6 cm² becomes 12345,
    // then 1.2345 m².
    r.m_orderArea = float(std::int64_t(orderArea));
    r.m_orderArea = float(double(r.m_orderArea) / 10000);
    r.m_costPerPcs = *costPerPcs;
    r.m_totalCost = *totalCost;
    r.m_unitPrice = *unitPrice;
    r.m_total = *total;
    r.m_balance = *balance;
    return true;
}

}  // namespace

QuoteOutcome ComputeQuote(QuoteRecord& r, FormView& form, MessageSink& sink, const PriceList& list,
                          QuoteTrace* trace) {
    // Shows the message and reports Stopped. The direct-batch refusal has already shown its own
    // message and returns Stopped without this.
    const auto stop = [&](QStringView message) {
        sink.showMessage(message.toString());
        return QuoteOutcome::Stopped;
    };

    // Marked as started before the exchange, so any stop below leaves the quotation started but
    // not finished.
    MarkQuotationStarted(r);
    if (!UpdateData(r, form, sink, true)) {
        return QuoteOutcome::Stopped;
    }
    const QString orderType = form.controlText(ctl::OrderType);
    // A non-rectangular board without a CNC length only draws a warning; the computation goes on.
    if (form.controlText(ctl::Outline) == text::kNonRectangular && r.m_cncLength == 0) {
        sink.showMessage(text::kNeedCncLength.toString());
    }
    if (const auto problem = InputProblem(r, form, orderType, list)) {
        return stop(*problem);
    }

    // The trace is cleared before the engine writes to it, so no figures from an earlier run
    // remain.
    if (trace) {
        *trace = QuoteTrace{};
    }
    PricingEngine engine(r, form, sink, list, trace);
    if (!PriceBoard(r, engine, trace)) {
        return stop(text::kOutOfRange);
    }
    if (!ApplyOrderType(r, engine, orderType)) {
        return QuoteOutcome::Stopped;
    }
    if (!RoundResults(r)) {
        return stop(text::kOutOfRange);
    }
    if (trace) {
        // filmDropped reports whether the order type carries a film fee, so a follow-up trace
        // explains the fee ApplyOrderType set to zero.
        trace->filmDropped = !CarriesFilmFee(orderType);
        trace->filmFee = r.m_filmFee;
        trace->total = r.m_total;
    }
    // The rounded results go back to the controls before the quotation is marked finished.
    ExchangeToControls(r, form);
    MarkQuotationFinished(r);
    return QuoteOutcome::Finished;
}

}  // namespace varnock

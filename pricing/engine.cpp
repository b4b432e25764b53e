#include "engine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "controls.h"
#include "numbers.h"
#include "quotestate.h"
#include "texts.h"

namespace varnock {

namespace {

constexpr std::array<LayerRow, 5> kLayers{{
    {text::kSingleSided, 0.035, 0.03, 3, 80, 100, 180, 180, false},
    {text::kDoubleSided, 0.05, 0.046, 5, 100, 100, 200, 200, false},
    {text::kFourLayers, 0.135, 0.12, 7, 900, 800, 1000, 800, true},
    {text::kSixLayers, 0.2, 0.16, 9, 1100, 1000, 1200, 1000, true},
    {text::kEightLayers, 0.28, 0.22, 11, 1400, 1200, 1500, 1200, true},
}};

constexpr std::array<double, 8> kPowersOfTen{1, 10, 100, 1000, 10000, 100000, 1e6, 1e7};

// The area a sample's minimum charge covers (cm²) and the boards it covers.
constexpr double kSampleArea = 1500;
constexpr double kSampleBoards = 50;
// A direct batch needs more than this order area (cm²).
constexpr double kDirectBatchArea = 5000;
constexpr double kFilmPricePerCm2 = 0.07;

// True when v truncates to a signed 64-bit integer without overflow (false for NaN).
bool FitsInt64(double v) {
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0;
}

struct Surcharge {
    QStringView text;
    double rate;
};

// Surcharges per cm². A text in none of the tables adds nothing.
constexpr Surcharge kFinishRates[]{
    {text::kLeadedHasl, 0},           {text::kLeadFreeHasl, 0.012},       {text::kGold, 0},
    {text::kGoldFingerLeaded, 0.012}, {text::kGoldFingerLeadFree, 0.022},
};
constexpr Surcharge kSilkscreenRates[]{{text::kSilkBothSides, 0.0015}};
constexpr Surcharge kLineWidthRates[]{{text::kLine0p2, 0.0015}, {text::kLine0p15, 0.0025}};
constexpr Surcharge kHoleSizeRates[]{{text::kHole0p3Pad0p8, 0.00075},
                                     {text::kHole0p3Pad0p6, 0.0015}};

double LookUp(std::span<const Surcharge> table, const QString& choice) {
    for (const Surcharge& row : table) {
        if (choice == row.text) {
            return row.rate;
        }
    }
    return 0;
}

}  // namespace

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
    const std::int64_t d = t % 10;
    const std::int64_t u = d >= 5 ? 1 : 0;
    const std::int64_t k = std::int64_t(x * scale);  // |x * scale| < |wide|: fits as well
    return double(k + u) / scale;
}

const LayerRow* FindLayer(QStringView layerText) {
    for (const LayerRow& row : kLayers) {
        if (layerText == row.text) {
            return &row;
        }
    }
    return nullptr;
}

double PricingEngine::BoardArea() const {
    return m_record.m_boardLength * m_record.m_boardWidth / 100;
}

double PricingEngine::OrderArea() const {
    return BoardArea() * m_record.m_quantity;
}

double PricingEngine::LayerRate() const {
    const LayerRow* row = FindLayer(m_form.controlText(ctl::Layers));
    return row ? row->rate : 0;
}

double PricingEngine::LayerCostPerCm2() const {
    const LayerRow* row = FindLayer(m_form.controlText(ctl::Layers));
    return row ? row->costPerCm2 : m_record.m_costPerCm2;
}

double PricingEngine::FinishRate() const {
    return LookUp(kFinishRates, m_form.controlText(ctl::Finish));
}

double PricingEngine::SilkscreenRate() const {
    return LookUp(kSilkscreenRates, m_form.controlText(ctl::SilkLayers));
}

double PricingEngine::LineWidthRate() const {
    return LookUp(kLineWidthRates, m_form.controlText(ctl::Line));
}

double PricingEngine::HoleSizeRate() const {
    return LookUp(kHoleSizeRates, m_form.controlText(ctl::Hole));
}

bool HasRate(int control, QStringView text) {
    if (control == ctl::Layers) {
        return FindLayer(text) != nullptr;
    }
    const auto known = [text](std::span<const Surcharge> table) {
        return std::any_of(table.begin(), table.end(),
                           [text](const Surcharge& row) { return row.text == text; });
    };
    switch (control) {
        case ctl::Finish:
            return known(kFinishRates);
        case ctl::SilkLayers:
            // Only two sides can be printed: one side is the base price.
            return known(kSilkscreenRates) || text == text::kSilkOneSide;
        case ctl::Line:
            // The wider tracks are the base price.
            return known(kLineWidthRates) || text == text::kLine0p3 || text == text::kLine0p254;
        case ctl::Hole:
            return known(kHoleSizeRates) || text == text::kHole0p5Pad1p0 ||
                   text == text::kHole0p4Pad0p9;
        default:
            return false;
    }
}

double PricingEngine::CncCharge() const {
    return m_record.m_cncLength == 0 ? 0 : m_record.m_cncLength * 0.0015;
}

double PricingEngine::SlotCharge() const {
    return m_record.m_slotLength == 0 ? 0 : m_record.m_slotLength * 0.015;
}

std::optional<double> PricingEngine::FilmFee() const {
    const LayerRow* row = FindLayer(m_form.controlText(ctl::Layers));
    double films = row ? row->films : 0;
    if (m_form.controlText(ctl::SilkLayers) == text::kSilkBothSides) {
        films = films + 1;
    }
    const double length = m_record.m_boardLength;
    const double width = m_record.m_boardWidth;
    if (length * width == 0) {
        return 0.0;
    }
    double fee = length * width / 100 * films * kFilmPricePerCm2;
    double minimum = 100;
    if (length >= 400 || width >= 400) {
        minimum = 200;
    } else if (length >= 250 || width >= 250) {
        minimum = 150;
    }
    if (m_trace) {
        m_trace->films = films;
        m_trace->filmPricePerCm2 = kFilmPricePerCm2;
        m_trace->filmComputed = fee;
        m_trace->filmMinimum = minimum;
        m_trace->filmRaised = fee < minimum;
    }
    if (fee < minimum) {
        fee = minimum;
    }
    if (fee != 0) {
        return RoundHalfUp(fee, 2);
    }
    return fee;
}

void PricingEngine::PriceSample() {
    const LayerRow* row = FindLayer(m_form.controlText(ctl::Layers));
    if (!row) {
        return;
    }
    QuoteRecord& r = m_record;
    const double orderArea = OrderArea();
    double base = 0;
    double excess = 0;
    double covered = 0;
    auto rule = QuoteTrace::Rule::SampleQuantity;
    if (orderArea >= kSampleArea) {
        covered = kSampleArea / BoardArea();
        excess = (r.m_quantity - covered) * r.m_unitPrice;
        base = row->sampleMinimum;
        rule = QuoteTrace::Rule::SampleArea;
    } else if (r.m_quantity > kSampleBoards) {
        covered = kSampleBoards;
        excess = (r.m_quantity - kSampleBoards) * r.m_unitPrice;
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
    if (r.m_totalCost < row->sampleCostFloor) {
        r.m_balance = r.m_total - row->sampleCostFloor;
    } else {
        r.m_balance = r.m_total - r.m_totalCost;
    }
    if (r.m_total == row->sampleNoticeAmount) {
        m_sink.showMessage(Concat(text::kSampleMinimumPrefix, FormatNumber(row->sampleNoticeAmount),
                                  text::kSampleMinimumSuffix));
    }
}

bool PricingEngine::PriceDirectBatch() {
    const QString layers = m_form.controlText(ctl::Layers);
    QuoteRecord& r = m_record;
    if (!(OrderArea() > kDirectBatchArea)) {
        m_sink.showMessage(text::kDirectBatchTooSmall.toString());
        return false;
    }
    const LayerRow* row = FindLayer(layers);
    if (!row) {
        return true;
    }
    if (row->multilayer) {
        m_sink.showMessage(text::kMultilayerRisk.toString());
    }
    r.m_total = r.m_quantity * r.m_unitPrice + r.m_filmFee;
    r.m_balance = r.m_total - r.m_totalCost;
    if (m_trace) {
        m_trace->rule = QuoteTrace::Rule::DirectBatch;
        m_trace->base = r.m_quantity * r.m_unitPrice;
    }
    return true;
}

void PricingEngine::PriceFollowUp() {
    const LayerRow* row = FindLayer(m_form.controlText(ctl::Layers));
    if (!row) {
        return;
    }
    QuoteRecord& r = m_record;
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
                                        const QString& orderType) {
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
    if (!FindLayer(form.controlText(ctl::Layers))) {
        return text::kUnknownLayers;
    }
    if (orderType != text::kSample && orderType != text::kDirectBatch &&
        orderType != text::kFollowUp) {
        return text::kUnknownOrderType;
    }
    return std::nullopt;
}

// The prices of one board: production cost, the customer's rate per cm² and price per board,
// and the film fee. Returns false when the film fee is out of range.
bool PriceBoard(QuoteRecord& r, const PricingEngine& engine, QuoteTrace* trace) {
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

    const double boardArea = r.m_boardLength * r.m_boardWidth / 100;
    if (r.m_cncSlotIncluded != 0) {
        r.m_costPerPcs = boardArea * r.m_costPerCm2 + cncCharge + slotCharge;
    } else {
        r.m_costPerPcs = boardArea * r.m_costPerCm2;
    }
    r.m_totalCost = r.m_costPerPcs * r.m_quantity;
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
    const double orderArea = r.m_boardLength * r.m_boardWidth / 100 * r.m_quantity;
    const auto costPerPcs = RoundHalfUp(r.m_costPerPcs, 3);
    const auto totalCost = RoundHalfUp(r.m_totalCost, 2);
    const auto unitPrice = RoundHalfUp(r.m_unitPrice, 3);
    const auto total = RoundHalfUp(r.m_total, 2);
    const auto balance = RoundHalfUp(r.m_balance, 2);
    if (!FitsInt64(orderArea) || !costPerPcs || !totalCost || !unitPrice || !total || !balance) {
        return false;
    }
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

QuoteOutcome ComputeQuote(QuoteRecord& r, FormView& form, MessageSink& sink, QuoteTrace* trace) {
    const auto stop = [&](QStringView message) {
        sink.showMessage(message.toString());
        return QuoteOutcome::Stopped;
    };

    MarkQuotationStarted(r);
    if (!UpdateData(r, form, sink, true)) {
        return QuoteOutcome::Stopped;
    }
    const QString orderType = form.controlText(ctl::OrderType);
    if (form.controlText(ctl::Outline) == text::kNonRectangular && r.m_cncLength == 0) {
        sink.showMessage(text::kNeedCncLength.toString());
    }
    if (const auto problem = InputProblem(r, form, orderType)) {
        return stop(*problem);
    }

    if (trace) {
        *trace = QuoteTrace{};
    }
    PricingEngine engine(r, form, sink, trace);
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
        trace->filmDropped = orderType == text::kFollowUp;
        trace->filmFee = r.m_filmFee;
        trace->total = r.m_total;
    }
    ExchangeToControls(r, form);
    MarkQuotationFinished(r);
    return QuoteOutcome::Finished;
}

}  // namespace varnock

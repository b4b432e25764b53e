#pragma once
// The pricing engine: feature rates, film fee, order-type rules and the computation that
// combines them. It reads choice texts through a FormView and reports through a MessageSink,
// so it runs the same behind the window and without one.

#include <optional>

#include "pricelist.h"
#include "record.h"

namespace varnock {

// Decimal rounding half-up at n decimals (0 <= n <= 6), through two separately formed products
// x * 10^(n+1) and x * 10^n truncated toward zero to whole numbers; the digit after the n-th
// decides. Returns nothing when x is not finite or a product does not fit 64 bits.
std::optional<double> RoundHalfUp(double x, int n);

// What a computation found on its way: the figures a breakdown of the price shows, as the
// engine formed them. Money in yuan, areas in cm².
struct QuoteTrace {
    double layerRate = 0, finishRate = 0, silkscreenRate = 0, lineWidthRate = 0, holeSizeRate = 0;
    double pricePerCm2 = 0;  // their sum
    double boardArea = 0;
    double cncCharge = 0, slotCharge = 0;  // per board

    // The film fee: area × films × price, raised to the minimum of the board's size band.
    double films = 0;
    double filmPricePerCm2 = 0;
    double filmComputed = 0;
    double filmMinimum = 0;
    bool filmRaised = false;
    double filmFee = 0;  // as charged, rounded; 0 when a repeat order drops it
    bool filmDropped = false;

    // The order type's rule.
    enum class Rule {
        SampleQuantity,      // samples: quantity × price per board
        SampleMinimum,       // samples: raised to the minimum charge
        SampleArea,          // samples: the minimum covers `covered` boards, the rest charged
        SampleOverQuantity,  // samples above 50 boards: the minimum covers 50
        DirectBatch,         // quantity × price per board
        FollowUp,            // repeat order: quantity × price per board, no film fee
        FollowUpMinimum,     // repeat order raised to its minimum charge
    };
    Rule rule = Rule::SampleQuantity;
    double quantity = 0;
    double unitPrice = 0;  // unrounded, as the rule used it
    double base = 0;       // the charge for the boards (or the minimum)
    double covered = 0;    // boards the sample minimum covers
    double excess = 0;     // boards beyond them × price per board
    double total = 0;      // rounded
};

// Whether `text` is one the rate of box `control` knows in `list` (a rate of 0 included). For
// boxes without rates, always false.
bool HasRate(int control, QStringView text, const PriceList& list = BuiltInPriceList());

class PricingEngine {
public:
    PricingEngine(QuoteRecord& record, const FormView& form, MessageSink& sink,
                  const PriceList& list = BuiltInPriceList(), QuoteTrace* trace = nullptr)
        : m_record(record), m_form(form), m_sink(sink), m_list(list), m_trace(trace) {}

    // Rates in yuan per cm².
    double LayerRate() const;
    // Production cost per cm² of the layer count; the record's own value for an unknown one.
    double LayerCostPerCm2() const;
    double FinishRate() const;
    double SilkscreenRate() const;
    double LineWidthRate() const;
    double HoleSizeRate() const;
    // Charges in yuan per board.
    double CncCharge() const;
    double SlotCharge() const;
    // Film fee in yuan, 0 or rounded to 2 decimals; nothing when the rounding is out of range.
    std::optional<double> FilmFee() const;

    // Order-type rules: set m_total and m_balance, or leave both unchanged.
    void PriceSample();
    // Returns false when the order area is too small for a direct batch (and says so).
    bool PriceDirectBatch();
    void PriceFollowUp();

private:
    double OrderArea() const;
    const LayerRates* Layer() const;

    QuoteRecord& m_record;
    const FormView& m_form;
    MessageSink& m_sink;
    const PriceList& m_list;
    QuoteTrace* m_trace;
};

enum class QuoteOutcome { Finished, Stopped };

// "计算报价": reads the form into the record, validates, prices and rounds, and on success writes
// the record back into the form and marks the quotation finished. A stopped computation leaves
// the state "未完成计算报价" and every box as it was.
// Every rate comes from `list`. With `trace`, also records the figures it formed on its way.
QuoteOutcome ComputeQuote(QuoteRecord& record, FormView& form, MessageSink& sink,
                          const PriceList& list = BuiltInPriceList(), QuoteTrace* trace = nullptr);

// The area of one board in cm², from its sides in mm.
inline double BoardAreaCm2(double length, double width) {
    return length * width / 100;
}

}  // namespace varnock

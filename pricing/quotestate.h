#pragma once
// The quotation state, "" → "未完成计算报价" → "完成计算报价" → "" (taken by a sheet), written
// here and nowhere else.

#include "record.h"

namespace varnock {

// A computation has begun (and not finished, or stopped).
void MarkQuotationStarted(QuoteRecord& record);
// The computation finished: the form shows its prices.
void MarkQuotationFinished(QuoteRecord& record);
// The finished quotation went into a sheet: another sheet needs another computation.
void MarkQuotationTaken(QuoteRecord& record);
// A user changed a quoted box: a finished quotation is no longer current. Returns whether the
// state changed.
bool MarkQuotationStale(QuoteRecord& record);

bool IsQuotationFinished(const QuoteRecord& record);
// Started but not finished: prices shown beside the boxes are not theirs.
bool IsQuotationPending(const QuoteRecord& record);

}  // namespace varnock

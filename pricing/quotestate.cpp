/*
 * Keeps a record's quotation state as one of three texts: empty, the started text and the finished
 * text. Only MarkQuotationStale looks at the current state before changing it.
 */
#include "quotestate.h"

#include "texts.h"

namespace varnock {

void MarkQuotationStarted(QuoteRecord& record) {
    record.m_quoteState = text::kStateStarted.toString();
}

void MarkQuotationFinished(QuoteRecord& record) {
    record.m_quoteState = text::kStateFinished.toString();
}

void MarkQuotationTaken(QuoteRecord& record) {
    record.m_quoteState.clear();
}

// Only a finished record goes back to started; an empty or started state is left as it is and
// false is returned.
bool MarkQuotationStale(QuoteRecord& record) {
    if (!IsQuotationFinished(record)) {
        return false;
    }
    MarkQuotationStarted(record);
    return true;
}

bool IsQuotationFinished(const QuoteRecord& record) {
    return record.m_quoteState == text::kStateFinished;
}

bool IsQuotationPending(const QuoteRecord& record) {
    return record.m_quoteState == text::kStateStarted;
}

}  // namespace varnock

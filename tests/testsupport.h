#pragma once
// Small helpers shared by the tests: a form filled from a table of box texts, run through the
// engine, with the messages it showed.

#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <utility>
#include <vector>

#include "pricing/engine.h"
#include "pricing/headlessform.h"

// Lets GoogleTest print QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace varnock::testing {

using BoxTexts = std::vector<std::pair<int, const char16_t*>>;

// Sets the given box texts on a form.
inline void Fill(FormView& form, const BoxTexts& texts) {
    for (const auto& [control, text] : texts) {
        form.setControlText(control, QString::fromUtf16(text));
    }
}

// The texts of a table row as a QStringList.
inline QStringList Texts(const std::vector<const char16_t*>& texts) {
    QStringList list;
    for (const char16_t* t : texts) {
        list << QString::fromUtf16(t);
    }
    return list;
}

struct QuoteRun {
    QuoteOutcome outcome;
    QuoteRecord record;
    HeadlessForm form;
    QStringList messages;

    QString box(int control) const { return form.controlText(control); }
};

// A fresh form with the given texts, priced once under `list`.
inline QuoteRun Quote(const BoxTexts& texts, const PriceList& list = BuiltInPriceList()) {
    QuoteRun run{QuoteOutcome::Stopped, {}, {}, {}};
    Fill(run.form, texts);
    MessageList sink;
    run.outcome = ComputeQuote(run.record, run.form, sink, list);
    run.messages = sink.messages;
    return run;
}

}  // namespace varnock::testing

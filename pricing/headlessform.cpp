/*
 * Keeps a form's texts and check states in fixed arrays indexed by control number, and lets every
 * fresh form share one built set of texts. Fresh builds that set once through the private Fill
 * constructor, from a default record and entry 0 of each choice box. The public constructor and
 * Reset point each slot at that storage with fromRawData, and isFresh tells such a shared text
 * from one that was set.
 */
#include "headlessform.h"

#include "boxes.h"

namespace varnock {

namespace {

size_t Slot(int control) {
    // Controls outside First..Last are caught only by this assertion, which Qt compiles only into
    // debug builds.
    Q_ASSERT(control >= ctl::First && control <= ctl::Last);
    return size_t(control - ctl::First);
}

}  // namespace

const HeadlessForm& HeadlessForm::Fresh() {
    // A function-local static: built on first use, and C++ runs its initialization once even when
    // threads reach it together.
    static const HeadlessForm fresh{Fill{}};
    return fresh;
}

HeadlessForm::HeadlessForm() {
    // Built once; every fresh form refers to its texts without copying or counting them, so
    // that forms made on many threads at once do not contend for shared reference counts.
    const HeadlessForm& fresh = Fresh();
    for (size_t i = 0; i < m_texts.size(); ++i) {
        const QString& text = fresh.m_texts[i];
        m_texts[i] = QString::fromRawData(text.constData(), text.size());
    }
    m_checked = fresh.m_checked;
}

HeadlessForm::HeadlessForm(Fill) {
    // The record's defaults are written first, then each choice box's text is overwritten by its
    // first entry, so the entry wins.
    ExchangeToControls(QuoteRecord{}, *this);
    for (const Box* box : ChoiceBoxes()) {
        m_texts[Slot(box->control)] = box->entries.front().toString();
    }
}

void HeadlessForm::Reset() {
    const HeadlessForm& fresh = Fresh();
    for (size_t i = 0; i < m_texts.size(); ++i) {
        const QString& text = fresh.m_texts[i];
        QString& shown = m_texts[i];
        // Compares data pointer and length, not content: a slot already sharing the fresh text is
        // left untouched, while one set to an equal but separate text is pointed back at the
        // shared one.
        if (shown.constData() != text.constData() || shown.size() != text.size()) {
            shown = QString::fromRawData(text.constData(), text.size());
        }
    }
    m_checked = fresh.m_checked;
}

QString HeadlessForm::controlText(int control) const {
    return m_texts[Slot(control)];
}

bool HeadlessForm::isFresh(int control) const {
    const QString& fresh = Fresh().m_texts[Slot(control)];
    const QString& shown = m_texts[Slot(control)];
    // Identity, not equality: a box set to a copy of the same text counts as not fresh.
    return shown.constData() == fresh.constData() && shown.size() == fresh.size();
}

void HeadlessForm::setControlText(int control, const QString& text) {
    m_texts[Slot(control)] = text;
}

bool HeadlessForm::isChecked(int control) const {
    return m_checked[Slot(control)];
}

void HeadlessForm::setChecked(int control, bool checked) {
    m_checked[Slot(control)] = checked;
}

}  // namespace varnock

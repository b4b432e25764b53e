#include "headlessform.h"

#include "boxes.h"

namespace varnock {

namespace {

size_t Slot(int control) {
    Q_ASSERT(control >= ctl::First && control <= ctl::Last);
    return size_t(control - ctl::First);
}

}  // namespace

HeadlessForm::HeadlessForm() {
    // Built once: every fresh form starts as a copy of it.
    static const HeadlessForm fresh{Fill{}};
    *this = fresh;
}

HeadlessForm::HeadlessForm(Fill) {
    ExchangeToControls(QuoteRecord{}, *this);
    for (const Box* box : ChoiceBoxes()) {
        m_texts[Slot(box->control)] = box->entries.front().toString();
    }
}

QString HeadlessForm::controlText(int control) const {
    return m_texts[Slot(control)];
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

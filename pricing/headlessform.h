#pragma once
// A form without a window: the texts a freshly opened quotation window shows, kept in memory.
// The command-line tool prices through it, and tests use it to drive the engine.

#include <QStringList>
#include <array>

#include "controls.h"
#include "record.h"

namespace varnock {

class HeadlessForm : public FormView {
public:
    // The texts of a fresh window: the defaults of the record and entry 0 of every choice.
    HeadlessForm();

    QString controlText(int control) const override;
    // The same text, without a copy.
    const QString& text(int control) const { return m_texts[size_t(control - ctl::First)]; }
    // Whether a box still shows the very text of a fresh form (not a copy of it).
    bool isFresh(int control) const;
    // Makes the form fresh again, touching only the boxes that changed: a form reused for
    // many boards costs less than a new one for each.
    void Reset();
    void setControlText(int control, const QString& text) override;
    bool isChecked(int control) const override;
    void setChecked(int control, bool checked) override;

private:
    struct Fill {};
    explicit HeadlessForm(Fill);
    static const HeadlessForm& Fresh();

    std::array<QString, ctl::Last - ctl::First + 1> m_texts;
    std::array<bool, ctl::Last - ctl::First + 1> m_checked{};
};

// Messages kept in order, for the tool's output and for tests.
class MessageList : public MessageSink {
public:
    void showMessage(const QString& text) override { messages.append(text); }
    QStringList messages;
};

}  // namespace varnock

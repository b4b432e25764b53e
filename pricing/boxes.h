#pragma once
// Every box of the quotation form, described once: its control number, its JSON key and
// command-line option, the record member it carries and its place in the exchange, its choice
// entries, and whether a user's edit makes a finished quotation stale. The exchange, the
// headless form, the command-line tool and the window all read this one table.

#include <QStringView>
#include <span>
#include <variant>

#include "record.h"

namespace varnock {

// The record member a box carries, if any.
using BoxMember = std::variant<std::monostate, double QuoteRecord::*, float QuoteRecord::*,
                               QString QuoteRecord::*, int QuoteRecord::*>;

struct Box {
    int control;
    QStringView key;     // JSON key in the command-line tool; empty when not reported
    QStringView option;  // command-line option; empty when only a batch line may set it
    BoxMember member;
    int exchange;  // position in the exchange between record and form; -1 when not exchanged
    std::span<const QStringView> entries;  // a choice box's list; empty for other boxes
    bool quoted;                           // a user's edit makes a finished quotation stale
    QStringView label = {};                // what the window calls it (choice boxes)
};
// What a fresh form shows in a box is its first choice entry, or else the record member's
// default (see HeadlessForm).

// The boxes in the order the command-line tool reports them.
std::span<const Box> Boxes();

// The box of a control number, or null.
const Box* FindBox(int control);

// The box with a JSON key, or null.
const Box* FindBoxByKey(QStringView key);

// The boxes that take part in the exchange, in exchange order.
std::span<const Box* const> ExchangeOrder();

// The twelve choice boxes, in the order the window fills them.
std::span<const Box* const> ChoiceBoxes();

}  // namespace varnock

/*
 * Compares a board's box texts with won quotations to find the one a repeat order repeats.
 * BoardFields and BoardField read the texts by each box's JSON key, and RepeatKeys picks the keys
 * that must agree. MatchRepeat keeps the won quotations with the same file name, puts the newest
 * first and compares every key, sorting each quotation into the match, the other matches or those
 * that differ. RepeatText turns the result into one line.
 */
#include "repeatorder.h"

#include <algorithm>

#include "output/pricelisttext.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/texts.h"

namespace varnock::book {

namespace {

// The first pair with the name is returned, and a missing key reads as empty.
QString FieldOf(const QList<std::pair<QString, QString>>& fields, QStringView key) {
    for (const auto& [name, text] : fields) {
        if (name == key) {
            return text;
        }
    }
    return {};
}

bool IsNumberBox(QStringView key) {
    const Box* box = FindBoxByKey(key);
    // A box with no listed entries counts as a number box, so its texts are compared as amounts.
    return box && box->entries.empty();
}

bool Same(QStringView key, const QString& a, const QString& b) {
    if (a.trimmed() == b.trimmed()) {
        return true;
    }
    if (IsNumberBox(key)) {
        // "100" and "100.0" are one size; an empty length is none at all.
        const auto x = ReadAmount(a.trimmed().isEmpty() ? u"0" : QStringView(a));
        const auto y = ReadAmount(b.trimmed().isEmpty() ? u"0" : QStringView(b));
        // Both texts must read as amounts; if either does not parse, differing texts stay
        // different.
        return x && y && *x == *y;
    }
    return false;
}

QString LabelOf(QStringView key) {
    const Box* box = FindBoxByKey(key);
    if (!box) {
        return key.toString();
    }
    // These controls have fixed labels; any other box uses its own label, or its key when the
    // label is empty.
    switch (box->control) {
        case ctl::FileName:
            return QStringLiteral("文件名");
        case ctl::BoardLength:
            return text::kLabelLength.toString();
        case ctl::BoardWidth:
            return text::kLabelWidth.toString();
        case ctl::CncLength:
            return text::kLabelCnc.toString();
        case ctl::SlotLength:
            return text::kLabelSlot.toString();
        default:
            return box->label.isEmpty() ? key.toString() : box->label.toString();
    }
}

}  // namespace

QList<std::pair<QString, QString>> BoardFields(const HeadlessForm& form) {
    QList<std::pair<QString, QString>> fields;
    for (const Box& box : Boxes()) {
        // Boxes without a key are left out because boards are kept and matched by key.
        if (!box.key.isEmpty()) {
            fields.append({box.key.toString(), form.text(box.control)});
        }
    }
    return fields;
}

QString BoardField(const QList<std::pair<QString, QString>>& board, int control) {
    const Box* box = FindBox(control);
    return box ? FieldOf(board, box->key) : QString();
}

std::vector<QStringView> RepeatKeys() {
    std::vector<QStringView> keys;
    for (const Box& box : Boxes()) {
        const bool sameBoard =
            box.control == ctl::FileName ||
            (box.quoted && box.control != ctl::Quantity && box.control != ctl::OrderType);
        if (sameBoard && !box.key.isEmpty()) {
            keys.push_back(box.key);
        }
    }
    return keys;
}

QString ExactNumber(const KeptQuotation& kept) {
    return kept.exactNumber();
}

RepeatMatch MatchRepeat(const QList<std::pair<QString, QString>>& board,
                        const std::vector<KeptQuotation>& won, const QSet<QString>& revised) {
    const QString fileKey = FindBox(ctl::FileName)->key.toString();
    const QString fileName = FieldOf(board, fileKey).trimmed();
    std::vector<const KeptQuotation*> named;
    // The set starts from `revised` and gains every number that has a revision above 1 in `won`,
    // so nameOf writes -rN for any revision of those numbers.
    QSet<QString> several = revised;
    for (const KeptQuotation& kept : won) {
        if (kept.revision > 1) {
            several.insert(kept.number);
        }
        // An empty file name matches nothing, so a board without a name gets no match.
        if (!fileName.isEmpty() && kept.field(fileKey).trimmed() == fileName) {
            named.push_back(&kept);
        }
    }
    const auto nameOf = [&](const KeptQuotation* kept) {
        return several.contains(kept->number) ? kept->exactNumber() : kept->fullNumber();
    };
    // The newest save comes first, and among equal times the higher revision; the stable sort
    // keeps the order of `won` for exact ties.
    std::stable_sort(named.begin(), named.end(), [](const auto* a, const auto* b) {
        return std::pair(a->savedAt, a->revision) > std::pair(b->savedAt, b->revision);
    });
    RepeatMatch match;
    const auto keys = RepeatKeys();
    for (const KeptQuotation* kept : named) {
        QString difference;
        // Only the first differing key is recorded, in RepeatKeys order, and an empty side shows
        // as （空）.
        for (QStringView key : keys) {
            const QString mine = FieldOf(board, key.toString());
            const QString theirs = kept->field(key);
            if (!Same(key, mine, theirs)) {
                difference =
                    QStringLiteral("%1 %2，此板 %3")
                        .arg(LabelOf(key), theirs.isEmpty() ? QStringLiteral("（空）") : theirs,
                             mine.isEmpty() ? QStringLiteral("（空）") : mine);
                break;
            }
        }
        if (!difference.isEmpty()) {
            match.differing << QStringLiteral("%1：%2").arg(nameOf(kept), difference);
        } else if (match.number.isEmpty()) {
            match.number = nameOf(kept);
        } else {
            match.others << nameOf(kept);
        }
    }
    return match;
}

QString RepeatText(const RepeatMatch& match, const QString& fileName) {
    if (!match.number.isEmpty()) {
        QString text = QStringLiteral("后续订购：重复已成交的报价 %1（文件名“%2”）")
                           .arg(match.number, fileName);
        // Other matches are listed only beside a match; differing names are given only when no
        // board matched.
        if (!match.others.isEmpty()) {
            text += QStringLiteral("；同一块板另有已成交的报价 %1")
                        .arg(match.others.join(QStringLiteral("、")));
        }
        return text;
    }
    QString text = QStringLiteral("后续订购：报价记录中没有与此板相同的已成交报价（文件名“%1”）")
                       .arg(fileName);
    if (!match.differing.isEmpty()) {
        text += QStringLiteral("；同名而板不同：") + match.differing.join(QStringLiteral("；"));
    }
    return text;
}

}  // namespace varnock::book

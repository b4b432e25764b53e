#include "bookstats.h"

#include <QDateTime>
#include <algorithm>
#include <map>

#include "output/pricelisttext.h"

namespace varnock::book {

std::optional<double> StatsRow::winRate() const {
    if (count == 0) {
        return std::nullopt;
    }
    return double(won) / double(count);
}

StatsTally::StatsTally(StatsQuery query) : m_query(std::move(query)) {}

void StatsTally::Add(const KeptQuotation& kept) {
    // A number stands as its newest 已成交 revision when one of them was won, else as its newest.
    Entry& entry = m_numbers[kept.number];
    const bool won = kept.status() == kWon;
    if (entry.revision != 0 &&
        ((entry.won && !won) || (won == entry.won && kept.revision <= entry.revision))) {
        return;
    }
    entry.revision = kept.revision;
    entry.day = QDateTime::fromString(kept.savedAt, Qt::ISODateWithMs).toLocalTime().date();
    switch (m_query.by) {
        case StatsBy::Customer:
            entry.key = kept.customer.company.trimmed();
            break;
        case StatsBy::Clerk:
            entry.key = kept.clerk.trimmed();
            break;
        case StatsBy::Layers:
            entry.key = kept.field(u"layers").trimmed();
            break;
    }
    if (entry.key.isEmpty()) {
        entry.key = kStatsNone.toString();
    }
    entry.total = ReadAmount(kept.field(u"total"));
    entry.won = won;
    entry.voided = kept.status() == kVoided;
}

Stats StatsTally::Result() const {
    // Summed in the order of the numbers, so that the same book always gives the same sums.
    std::vector<std::pair<QString, const Entry*>> entries;
    entries.reserve(m_numbers.size());
    for (auto it = m_numbers.cbegin(); it != m_numbers.cend(); ++it) {
        entries.emplace_back(it.key(), &it.value());
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<QString, StatsRow> groups;
    Stats stats;
    for (const auto& [number, entry] : entries) {
        if ((m_query.from && entry->day < *m_query.from) ||
            (m_query.to && entry->day > *m_query.to)) {
            continue;
        }
        StatsRow& row = groups[entry->key];
        row.key = entry->key;
        for (StatsRow* into : {&row, &stats.all}) {
            if (entry->voided) {
                ++into->voided;
                continue;
            }
            ++into->count;
            if (entry->total) {
                into->total += *entry->total;
            } else {
                ++into->unreadTotals;
            }
            if (entry->won) {
                ++into->won;
                into->wonTotal += entry->total.value_or(0);
            }
        }
    }
    for (auto& [key, row] : groups) {
        stats.rows.push_back(std::move(row));
    }
    std::stable_sort(stats.rows.begin(), stats.rows.end(),
                     [](const StatsRow& a, const StatsRow& b) { return a.count > b.count; });
    return stats;
}

QString InvertedDaysText(QDate from, QDate to) {
    return QStringLiteral("起始日期 %1 晚于截止日期 %2：什么也没有列出，请改正日期")
        .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
}

BookResult<Stats> CollectStats(Book& book, const StatsQuery& query) {
    StatsTally tally(query);
    // Every revision is read: a won revision kept before the first day still stands for its
    // number, and keeps a later draft of it out of the range.
    if (const auto problem = book.ForEach([&](const KeptQuotation& kept) {
            tally.Add(kept);
            return true;
        })) {
        return *problem;
    }
    return tally.Result();
}

}  // namespace varnock::book

#pragma once
// 统计: how many quotations, for how much, and how many of them won, by customer, by clerk or by
// layer count, over a range of days. A tally over kept quotations as the book hands them out
// one by one; it keeps one small entry per quotation number, never the quotations themselves.

#include <QDate>
#include <QHash>
#include <QString>
#include <optional>
#include <vector>

#include "book/book.h"

namespace varnock::book {

enum class StatsBy { Customer, Clerk, Layers };

struct StatsQuery {
    StatsBy by = StatsBy::Customer;
    std::optional<QDate> from, to;  // local days, inclusive
};

// One group's figures. A quotation counts once, as its newest revision stands, or, when any of
// its revisions was won (已成交), as its newest won revision: its total, its status, its customer
// and clerk, on the day that revision was kept. One voided (已作废) is
// left out of every figure but `voided`.
struct StatsRow {
    QString key;  // the customer's company, the clerk or the layer text; see kStatsNone
    qint64 count = 0;
    double total = 0;  // the totals that could be read
    qint64 won = 0;
    double wonTotal = 0;
    qint64 unreadTotals = 0;  // quotations whose total could not be read: left out of the sums
    qint64 voided = 0;        // voided quotations, not counted

    // 已成交 ÷ the quotations counted; none when none are.
    std::optional<double> winRate() const;
    bool operator==(const StatsRow&) const = default;
};

// The group of quotations kept without a customer or a clerk.
inline constexpr QStringView kStatsNone = u"（未填）";

struct Stats {
    std::vector<StatsRow> rows;  // the most quotations first, then by key
    StatsRow all;                // every group together (its key empty)
};

class StatsTally {
public:
    explicit StatsTally(StatsQuery query);
    // One kept revision, in any order.
    void Add(const KeptQuotation& kept);
    Stats Result() const;

private:
    struct Entry {
        int revision = 0;
        QDate day;
        QString key;
        std::optional<double> total;
        bool won = false;
        bool voided = false;
    };
    StatsQuery m_query;
    QHash<QString, Entry> m_numbers;
};

// Why days chosen the wrong way round (the first after the last) show nothing, in Chinese.
QString InvertedDaysText(QDate from, QDate to);

// The tally of every quotation in the book (read with ForEach), or why it could not be read.
BookResult<Stats> CollectStats(Book& book, const StatsQuery& query);

}  // namespace varnock::book

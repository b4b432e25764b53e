// 统计: count, total and win rate by customer, clerk and layer count over a range of days,
// worked out by hand from a small set of quotations, and read from a real book.

#include <algorithm>

#include <gtest/gtest.h>

#include "book/bookstats.h"
#include "booksupport.h"
#include "pricing/controls.h"
#include "pricing/texts.h"

namespace varnock {
namespace {

using book::KeptQuotation;
using book::StatsBy;
using book::StatsRow;

// A kept revision as the book hands it out: kept at noon UTC on `day`, with its status set.
KeptQuotation Kept(const char* number, int revision, const char* day, const char* customer,
                   const char* clerk, const char* layers, const char* total,
                   QStringView status = book::kDraft) {
    KeptQuotation kept;
    kept.number = QString::fromLatin1(number);
    kept.revision = revision;
    kept.savedAt = QString::fromLatin1(day) + u"T12:00:00.000Z"_qs;
    kept.customer.company = QString::fromUtf8(customer);
    kept.clerk = QString::fromUtf8(clerk);
    kept.fields = {{u"layers"_qs, QString::fromUtf8(layers)},
                   {u"total"_qs, QString::fromUtf8(total)}};
    if (status != book::kDraft) {
        kept.statuses.append({status.toString(), kept.savedAt, kept.clerk, {}});
    }
    return kept;
}

// Q1 was won as its first revision (200, 2 March), which stands for it although a second (250,
// a draft) was kept later. Q4's
// total cannot be read. Q5 was kept in February. Q6 was voided.
const std::vector<KeptQuotation>& Quotations() {
    static const std::vector<KeptQuotation> quotations{
        Kept("Q2026-000001", 2, "2026-03-03", "甲电子", "王", "双面", "250"),
        Kept("Q2026-000001", 1, "2026-03-02", "甲电子", "王", "双面", "200", book::kWon),
        Kept("Q2026-000002", 1, "2026-03-05", "甲电子", "李", "4 层", "1000.5", book::kWon),
        Kept("Q2026-000003", 1, "2026-03-10", "乙科技", "王", "双面", "300", book::kLost),
        Kept("Q2026-000004", 1, "2026-03-10", "", "王", "双面", "", book::kSent),
        Kept("Q2026-000005", 1, "2026-02-27", "乙科技", "王", "双面", "120", book::kWon),
        Kept("Q2026-000006", 1, "2026-03-12", "乙科技", "王", "双面", "500", book::kVoided),
    };
    return quotations;
}

book::Stats Tally(StatsBy by, std::optional<QDate> from, std::optional<QDate> to) {
    book::StatsTally tally({by, from, to});
    for (const KeptQuotation& kept : Quotations()) {
        tally.Add(kept);
    }
    return tally.Result();
}

std::string Shown(const std::vector<StatsRow>& rows) {
    std::string text;
    for (const StatsRow& row : rows) {
        text += row.key.toStdString() + " " + std::to_string(row.count) + " " +
                std::to_string(row.total) + " " + std::to_string(row.won) + " " +
                std::to_string(row.wonTotal) + " " + std::to_string(row.unreadTotals) + " " +
                std::to_string(row.voided) + "; ";
    }
    return text;
}

TEST(BookStats, CountTotalAndWinsByCustomerClerkAndLayersOverDays) {
    const QDate march1(2026, 3, 1), march31(2026, 3, 31);
    const QString none = book::kStatsNone.toString();
    struct Case {
        const char* name;
        StatsBy by;
        std::optional<QDate> from, to;
        std::vector<StatsRow> rows;  // key, count, total, won, wonTotal, unread totals, voided
        StatsRow all;
    };
    const Case cases[] = {
        // March: Q1 (r1, 200, won), Q2 (1000.5, won), Q3 (300, lost), Q4 (no total, no
        // customer); Q6 voided, in no figure but its own.
        {"customers in March",
         StatsBy::Customer,
         march1,
         march31,
         {{u"甲电子"_qs, 2, 1200.5, 2, 1200.5, 0, 0},
          {u"乙科技"_qs, 1, 300, 0, 0, 0, 1},
          {none, 1, 0, 0, 0, 1, 0}},
         {{}, 4, 1500.5, 2, 1200.5, 1, 1}},
        {"clerks in March",
         StatsBy::Clerk,
         march1,
         march31,
         {{u"王"_qs, 3, 500, 1, 200, 1, 1}, {u"李"_qs, 1, 1000.5, 1, 1000.5, 0, 0}},
         {{}, 4, 1500.5, 2, 1200.5, 1, 1}},
        {"layers in March",
         StatsBy::Layers,
         march1,
         march31,
         {{u"双面"_qs, 3, 500, 1, 200, 1, 1}, {u"4 层"_qs, 1, 1000.5, 1, 1000.5, 0, 0}},
         {{}, 4, 1500.5, 2, 1200.5, 1, 1}},
        // Every day: Q5 (120, won) joins 乙科技; groups as large are in the order of their keys.
        {"customers on every day",
         StatsBy::Customer,
         std::nullopt,
         std::nullopt,
         {{u"乙科技"_qs, 2, 420, 1, 120, 0, 1},
          {u"甲电子"_qs, 2, 1200.5, 2, 1200.5, 0, 0},
          {none, 1, 0, 0, 0, 1, 0}},
         {{}, 5, 1620.5, 3, 1320.5, 1, 1}},
        // The days are inclusive: 2 March holds Q1's won revision, which stands for it.
        {"one day",
         StatsBy::Customer,
         QDate(2026, 3, 2),
         QDate(2026, 3, 2),
         {{u"甲电子"_qs, 1, 200, 1, 200, 0, 0}},
         {{}, 1, 200, 1, 200, 0, 0}},
        // Q1's draft second revision was kept on 3 March, but it is not what stands.
        {"a later draft of a won quotation",
         StatsBy::Customer,
         QDate(2026, 3, 3),
         QDate(2026, 3, 3),
         {},
         {}},
        {"no day in range", StatsBy::Clerk, QDate(2027, 1, 1), std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        const book::Stats stats = Tally(c.by, c.from, c.to);
        EXPECT_EQ(stats.rows, c.rows) << c.name << ": " << Shown(stats.rows);
        EXPECT_EQ(stats.all, c.all) << c.name << ": " << Shown({stats.all});
    }
}

TEST(BookStats, TheWinRateIsWonOverCounted) {
    const book::Stats stats = Tally(StatsBy::Customer, std::nullopt, std::nullopt);
    ASSERT_EQ(stats.rows.size(), 3u);
    EXPECT_EQ(stats.rows[0].winRate(), 0.5);  // 乙科技: Q5 won of Q3, Q5
    EXPECT_EQ(stats.rows[1].winRate(), 1.0);  // 甲电子: Q1 (its first revision) and Q2 won
    EXPECT_EQ(stats.rows[2].winRate(), 0.0);
    EXPECT_EQ(stats.all.winRate(), 0.6);  // 3 of 5
    EXPECT_EQ(StatsRow{}.winRate(), std::nullopt);
}

// A number one of whose revisions was won counts once, as its newest won revision: its total,
// its day, whatever was kept after it, and in whichever order the revisions come.
TEST(BookStats, AWonRevisionStandsForItsNumber) {
    struct Case {
        const char* name;
        std::vector<KeptQuotation> revisions;
        std::optional<QDate> from;
        StatsRow all;  // count, total, won, wonTotal, unread totals, voided
    };
    const Case cases[] = {
        {"won, then a draft and a lost one",
         {Kept("Q2026-000001", 1, "2026-03-02", "甲", "王", "双面", "200", book::kWon),
          Kept("Q2026-000001", 2, "2026-03-03", "甲", "王", "双面", "250"),
          Kept("Q2026-000001", 3, "2026-03-04", "甲", "王", "双面", "260", book::kLost)},
         std::nullopt,
         {{}, 1, 200, 1, 200, 0, 0}},
        {"two won revisions: the newer",
         {Kept("Q2026-000001", 1, "2026-03-02", "甲", "王", "双面", "200", book::kWon),
          Kept("Q2026-000001", 2, "2026-03-03", "甲", "王", "双面", "210", book::kWon),
          Kept("Q2026-000001", 3, "2026-03-04", "甲", "王", "双面", "260")},
         std::nullopt,
         {{}, 1, 210, 1, 210, 0, 0}},
        {"won before the range, a draft inside it",
         {Kept("Q2026-000001", 1, "2026-02-27", "甲", "王", "双面", "200", book::kWon),
          Kept("Q2026-000001", 2, "2026-03-03", "甲", "王", "双面", "250")},
         QDate(2026, 3, 1),
         {}},
        {"won, then voided",
         {Kept("Q2026-000001", 1, "2026-03-02", "甲", "王", "双面", "200", book::kWon),
          Kept("Q2026-000001", 2, "2026-03-03", "甲", "王", "双面", "250", book::kVoided)},
         std::nullopt,
         {{}, 1, 200, 1, 200, 0, 0}},
        {"none won: the newest",
         {Kept("Q2026-000001", 1, "2026-03-02", "甲", "王", "双面", "200", book::kLost),
          Kept("Q2026-000001", 2, "2026-03-03", "甲", "王", "双面", "250")},
         std::nullopt,
         {{}, 1, 250, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (const bool reversed : {false, true}) {
            book::StatsTally tally({StatsBy::Customer, c.from, std::nullopt});
            std::vector<KeptQuotation> revisions = c.revisions;
            if (reversed) {
                std::reverse(revisions.begin(), revisions.end());
            }
            for (const KeptQuotation& kept : revisions) {
                tally.Add(kept);
            }
            EXPECT_EQ(tally.Result().all, c.all) << c.name << (reversed ? " (newest first)" : "")
                                                 << ": " << Shown({tally.Result().all});
        }
    }
}

// Read from a real book: revisions, statuses and the first day as the book keeps them.
TEST(BookStats, ABooksQuotationsAreTalliedAsTheyStand) {
    testing::BookPlace place(testing::Engine::SQLite);
    const auto book = place.open();
    ASSERT_TRUE(book);
    const auto save = [&](const QString& quantity, const char* when, const QString& company,
                          const QString& revise = {}) {
        // 100 × 80 mm, two layers, samples: 10 boards cost 200 (the minimum), 20 cost 205.
        const quoting::Quotation quotation = quoting::QuoteBoard({{ctl::BoardLength, u"100"_qs},
                                                                  {ctl::BoardWidth, u"80"_qs},
                                                                  {ctl::Quantity, quantity}});
        book::SaveRequest request;
        request.quotation = &quotation;
        request.list = &BuiltInPriceList();
        request.customer.company = company;
        request.clerk = u"王"_qs;
        request.now = QDateTime::fromString(QString::fromLatin1(when), Qt::ISODate);
        request.reviseNumber = revise;
        auto saved = book->Save(request);
        EXPECT_TRUE(std::holds_alternative<KeptQuotation>(saved));
        return std::holds_alternative<KeptQuotation>(saved) ? std::get<KeptQuotation>(saved)
                                                            : KeptQuotation{};
    };
    const KeptQuotation early = save(u"10"_qs, "2026-02-20T10:00:00", u"甲电子"_qs);
    const KeptQuotation first = save(u"10"_qs, "2026-03-02T10:00:00", u"甲电子"_qs);
    save(u"20"_qs, "2026-03-04T10:00:00", u"甲电子"_qs, first.number);
    const KeptQuotation other = save(u"20"_qs, "2026-03-05T10:00:00", u"乙科技"_qs);
    const KeptQuotation voided = save(u"10"_qs, "2026-03-06T10:00:00", u"乙科技"_qs);
    ASSERT_TRUE(std::holds_alternative<KeptQuotation>(book->Void(voided.number, u"客户取消"_qs)));
    ASSERT_TRUE(
        std::holds_alternative<KeptQuotation>(book->Mark(other.number, book::kWon.toString())));
    ASSERT_TRUE(
        std::holds_alternative<KeptQuotation>(book->Mark(early.number, book::kWon.toString())));

    auto collected = book::CollectStats(*book, {StatsBy::Customer, QDate(2026, 3, 1), {}});
    ASSERT_TRUE(std::holds_alternative<book::Stats>(collected));
    const book::Stats& stats = std::get<book::Stats>(collected);
    // 甲电子: the second revision (205) stands; 乙科技: 205, won, and one voided. February's is
    // left out.
    const std::vector<StatsRow> expected{{u"乙科技"_qs, 1, 205, 1, 205, 0, 1},
                                         {u"甲电子"_qs, 1, 205, 0, 0, 0, 0}};
    EXPECT_EQ(stats.rows, expected) << Shown(stats.rows);
    EXPECT_EQ(stats.all, (StatsRow{{}, 2, 410, 1, 205, 0, 1}));
}

}  // namespace
}  // namespace varnock

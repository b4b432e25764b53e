#pragma once
// The chain an export carries, checked by import once the whole file is read: every quotation
// and change gives the link it carries, one after the other from the first to the head. Not
// part of the book's interface.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "book/book.h"
#include "book/bookchain.h"
#include "book/bookexchange.h"
#include "book/bookrow.h"
#include "book/quotationnumber.h"

namespace varnock::book {

class ExportChain {
public:
    // `backup`: the file is a backup being restored, and is called one.
    explicit ExportChain(const ImportOptions& options) : m_options(options) {}

    // Notes a quotation's place and its changes' (its line's "chain"), or says why they
    // cannot be read.
    // `stored` is given its columns as the book stores them, when they were taken.
    QString note(const KeptQuotation& kept, const QJsonValue& chain,
                 std::shared_ptr<const StoredQuotation>* stored) {
        if (chain.isUndefined()) {
            m_unchained = true;
            if (m_firstUnchained.isEmpty()) {
                m_firstUnchained = ShownNumber(kept.number, kept.revision);
            }
            return {};
        }
        const QJsonArray changes = chain.toObject().value(u"changes").toArray();
        if (!IsPlace(chain) || changes.size() != kept.statuses.size()) {
            return QStringLiteral("它在链上的位置不完整");
        }
        *stored = std::make_shared<const StoredQuotation>(Stored(kept));
        m_links.push_back({Seq(chain), QuotationDigest(**stored), Link(chain),
                           ShownNumber(kept.number, kept.revision)});
        for (qsizetype i = 0; i < changes.size(); ++i) {
            if (!IsPlace(changes[i])) {
                return QStringLiteral("它在链上的位置不完整");
            }
            const StatusChange& change = kept.statuses[i];
            m_links.push_back(
                {Seq(changes[i]), ChangeDigest(kept.saveId, change), Link(changes[i]),
                 QStringLiteral("%1 的状态变更（%2，%3）")
                     .arg(ShownNumber(kept.number, kept.revision), change.status, change.at)});
        }
        ++m_quotations;
        return {};
    }
    void head(const ExportedHead& head) { m_head = head; }

    // Why the file does not hold together as its chain says, or empty.
    QString problem() {
        const QString file = m_options.backup ? QStringLiteral("备份") : QStringLiteral("导出文件");
        if (m_links.empty() && !m_head) {
            // Written before the chain (or with it taken out): nothing shows a deletion or an
            // edit, so it is taken only when asked for.
            if (!m_unchained || m_options.unchained) {
                return {};
            }
            return QStringLiteral(
                       "%1不带链（从 %2 起没有链上的位置，也没有链头），删掉或改动过的"
                       "报价都查不出来；确实要接受它，请加 --unchained")
                .arg(file, m_firstUnchained);
        }
        if (!m_head) {
            return QStringLiteral("%1没有链头（最后一行），可能被截断或改动过").arg(file);
        }
        if (m_unchained) {
            return QStringLiteral("%1里有报价不带链上的位置").arg(file);
        }
        std::sort(m_links.begin(), m_links.end(),
                  [](const Link_& a, const Link_& b) { return a.seq < b.seq; });
        QString previous;
        qint64 expected = 1;
        for (const Link_& link : m_links) {
            if (link.seq != expected) {
                return QStringLiteral("%1：它前面缺少链上第 %2 环（%3被删改过）")
                    .arg(link.name)
                    .arg(expected)
                    .arg(file);
            }
            previous = NextLink(previous, link.digest);
            if (previous != link.link) {
                return QStringLiteral("%1：内容与链不符（%2被改动过）").arg(link.name, file);
            }
            ++expected;
        }
        if (m_head->head.seq != expected - 1 || m_head->head.link != previous ||
            m_head->quotations != m_quotations) {
            return QStringLiteral("链头与%1的报价不符（%2被删改过）")
                .arg(m_options.backup ? QStringLiteral("备份") : QStringLiteral("导出"), file);
        }
        return {};
    }

private:
    struct Link_ {
        qint64 seq;
        QString digest, link, name;
    };
    static bool IsPlace(const QJsonValue& value) {
        return value.isObject() && value.toObject().value(u"seq").isDouble() &&
               value.toObject().value(u"link").isString();
    }
    static qint64 Seq(const QJsonValue& value) {
        return qint64(value.toObject().value(u"seq").toDouble());
    }
    static QString Link(const QJsonValue& value) {
        return value.toObject().value(u"link").toString();
    }
    std::vector<Link_> m_links;
    std::optional<ExportedHead> m_head;
    qint64 m_quotations = 0;
    bool m_unchained = false;
    QString m_firstUnchained;
    ImportOptions m_options;
};

}  // namespace varnock::book

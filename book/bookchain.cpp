#include "book/bookchain.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QVariant>
#include <charconv>

#include "book/bookdb.h"
#include "book/bookrow.h"

namespace varnock::book {

namespace {

// Content hashed as parts, each written as its length in bytes, a colon, its bytes and a line
// break: no two different lists of parts hash the same bytes.
class Digest {
public:
    explicit Digest(QByteArrayView kind) : m_hash(QCryptographicHash::Sha256) { add(kind); }
    void add(QByteArrayView part) {
        char length[24];
        const auto end = std::to_chars(length, length + sizeof length - 1, part.size()).ptr;
        *(end) = ':';
        m_hash.addData(QByteArrayView(length, end - length + 1));
        m_hash.addData(part);
        m_hash.addData("\n");
    }
    void add(const QString& text) { add(QByteArrayView(text.toUtf8())); }
    void add(qint64 number) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        add(QByteArrayView(digits, end - digits));
    }
    QString hex() { return QString::fromLatin1(m_hash.result().toHex()); }

private:
    QCryptographicHash m_hash;
};

}  // namespace

QString NewSalt() {
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return QString::fromLatin1(salt.toHex());
}

QString PersonalDigest(const Customer& customer, const QString& salt) {
    Digest digest("varnock personal fields");
    digest.add(salt);
    for (const CustomerField& field : kCustomerFields) {
        digest.add(customer.*field.member);
    }
    return digest.hex();
}

QString QuotationDigest(const StoredQuotation& stored) {
    Digest digest("varnock quotation");
    for (const QString* text :
         {&stored.saveId, &stored.number, &stored.savedAt, &stored.clerk, &stored.personalDigest,
          &stored.priceListDigest, &stored.state, &stored.fields, &stored.messages, &stored.lines,
          &stored.fileName, &stored.layers, &stored.boardSize, &stored.quantity, &stored.orderType,
          &stored.total, &stored.sheetName, &stored.repeatOf}) {
        digest.add(*text);
    }
    digest.add(qint64(stored.revision));
    digest.add(qint64(stored.validDays));
    digest.add(qint64(stored.finished ? 1 : 0));
    digest.add(QByteArrayView(stored.sheet));
    return digest.hex();
}

QString ChangeDigest(const QString& saveId, const StatusChange& change) {
    Digest digest("varnock status change");
    for (const QString* text :
         {&saveId, &change.status, &change.at, &change.clerk, &change.reason}) {
        digest.add(*text);
    }
    return digest.hex();
}

QString NextLink(const QString& previous, const QString& digest) {
    Digest link("varnock link");
    link.add(previous);
    link.add(digest);
    return link.hex();
}

namespace {

bool ReadHeadLocked(QSqlQuery& query, bool lock, ChainHead* head) {
    if (!Exec(query, QStringLiteral("SELECT key AS key, value AS value FROM book_info WHERE key "
                                    "IN ('chain_seq', 'chain_head')") +
                         (lock ? QStringLiteral(" FOR UPDATE") : QString()))) {
        return false;
    }
    while (query.next()) {
        const QString key = query.value(QStringLiteral("key")).toString();
        const QString value = query.value(QStringLiteral("value")).toString();
        if (key == u"chain_seq") {
            head->seq = value.toLongLong();
        } else {
            head->link = value;
        }
    }
    return true;
}

}  // namespace

bool ReadHead(QSqlQuery& query, ChainHead* head) {
    return ReadHeadLocked(query, false, head);
}

bool TakePlace(QSqlQuery& query, bool postgres, const QString& digest, ChainPlace* place) {
    ChainHead head;
    if (!ReadHeadLocked(query, postgres, &head)) {
        return false;
    }
    place->seq = head.seq + 1;
    place->link = NextLink(head.link, digest);
    return Exec(query, QStringLiteral("UPDATE book_info SET value = ? WHERE key = 'chain_seq'"),
                {QString::number(place->seq)}) &&
           query.numRowsAffected() == 1 &&
           Exec(query, QStringLiteral("UPDATE book_info SET value = ? WHERE key = 'chain_head'"),
                {place->link}) &&
           query.numRowsAffected() == 1;
}

}  // namespace varnock::book

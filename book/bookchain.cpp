/*
 * Computes the book's hex SHA-256 digests for personal fields, quotations, status changes and
 * chain links, and moves the chain head kept in book_info. Each digest begins with a fixed kind
 * text, so the same parts under two kinds hash differently, then adds its parts through Digest's
 * length-prefixed encoding. The QString wrappers turn their texts into UTF-8 bytes, or Latin-1 for
 * links, which are hex, and call the ...Of functions that the header also offers to callers
 * already holding bytes. TakePlace reads the head, locking it on PostgreSQL, derives the next
 * sequence and link from it and the given digest, and writes both back inside the caller's
 * transaction.
 */
#include "book/bookchain.h"

#include <openssl/evp.h>
#include <QRandomGenerator>
#include <QVariant>
#include <charconv>
#include <memory>
#include <string>

#include "book/bookdb.h"
#include "book/bookrow.h"

namespace varnock::book {

namespace {

// The SHA-256 implementation, fetched once (OpenSSL's, which uses the processor's own
// instructions where it has them).
const EVP_MD* Sha256() {
    // Static initialisation runs once even across threads; if the fetch fails, md stays null and
    // every hex() returns empty.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

// Content hashed as parts, each written as its length in bytes, a colon, its bytes and a line
// break: no two different lists of parts hash the same bytes. The parts are gathered in one
// buffer a thread and hashed in one call, which costs far less than a call for each piece.
class Digest {
public:
    // m_bytes refers to the thread's one buffer and is cleared here, so a second Digest built on
    // the same thread before this one's hex() would wipe its bytes.
    explicit Digest(QByteArrayView kind) : m_bytes(Buffer()) {
        m_bytes.clear();
        if (m_bytes.capacity() > kKept) {
            m_bytes.shrink_to_fit();  // a large sheet's room is not kept
        }
        add(kind);
    }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void add(QByteArrayView part) {
        char length[24];
        // The last byte of the array is left free for the colon; a part "ab" is written as
        // "2:ab\n".
        char* const end = std::to_chars(length, length + sizeof length - 1, part.size()).ptr;
        *end = ':';
        m_bytes.append(length, size_t(end - length + 1));
        m_bytes.append(part.data(), size_t(part.size()));
        m_bytes.push_back('\n');
    }
    // A number enters as its decimal text treated as a part, so 42 becomes "2:42\n", distinct from
    // any other part list.
    void add(qint64 number) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        add(QByteArrayView(digits, end - digits));
    }
    // The digest in hex; empty if OpenSSL failed (which then matches no link).
    QByteArray hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!Sha256() ||
            EVP_Digest(m_bytes.data(), m_bytes.size(), out, &size, Sha256(), nullptr) != 1) {
            return {};
        }
        static constexpr char kHex[] = "0123456789abcdef";
        // Two characters per byte: SHA-256's 32 bytes give 64 hex characters.
        QByteArray text(int(size) * 2, Qt::Uninitialized);
        char* to = text.data();
        for (unsigned int i = 0; i < size; ++i) {
            *to++ = kHex[out[i] >> 4];
            *to++ = kHex[out[i] & 15];
        }
        return text;
    }

private:
    static constexpr size_t kKept = 1 << 20;
    // One buffer a thread, kept between digests (a digest is finished before the next begins).
    static std::string& Buffer() {
        thread_local std::string buffer;
        return buffer;
    }
    std::string& m_bytes;
};

// Digests are hex, so Latin-1 decoding keeps every character as it is.
QString Latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

}  // namespace

QString NewSalt() {
    QByteArray salt(16, Qt::Uninitialized);
    // 16 random bytes give 32 hex characters; the salt is stored and hashed as this text.
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return QString::fromLatin1(salt.toHex());
}

QByteArray PersonalDigestOf(const std::array<QByteArrayView, 7>& fields, QByteArrayView salt) {
    Digest digest("varnock personal fields");
    digest.add(salt);
    for (const QByteArrayView field : fields) {
        digest.add(field);
    }
    return digest.hex();
}

QString PersonalDigest(const Customer& customer, const QString& salt) {
    std::array<QByteArray, 7> texts;
    std::array<QByteArrayView, 7> fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Field i comes from the member kCustomerFields[i] names, so this order must match
        // kCustomerColumns for stored digests to be recomputed alike.
        texts[i] = (customer.*kCustomerFields[i].member).toUtf8();
        fields[i] = texts[i];
    }
    return Latin1(PersonalDigestOf(fields, salt.toUtf8()));
}

QByteArray QuotationDigestOf(const QuotationBytes& bytes) {
    Digest digest("varnock quotation");
    for (const QByteArrayView text : bytes.texts) {
        digest.add(text);
    }
    digest.add(bytes.revision);
    digest.add(bytes.validDays);
    digest.add(bytes.finished);
    digest.add(bytes.sheet);
    return digest.hex();
}

QString QuotationDigest(const StoredQuotation& stored) {
    // The order must match kContentColumns; reordering changes every quotation digest and so
    // breaks the check of links already stored.
    const QString* texts[] = {&stored.saveId,    &stored.number,         &stored.savedAt,
                              &stored.clerk,     &stored.personalDigest, &stored.priceListDigest,
                              &stored.state,     &stored.fields,         &stored.messages,
                              &stored.lines,     &stored.fileName,       &stored.layers,
                              &stored.boardSize, &stored.quantity,       &stored.orderType,
                              &stored.total,     &stored.sheetName,      &stored.repeatOf};
    std::array<QByteArray, 18> utf8;
    QuotationBytes bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        utf8[i] = texts[i]->toUtf8();
        bytes.texts[i] = utf8[i];
    }
    bytes.revision = stored.revision;
    bytes.validDays = stored.validDays;
    // Stored as 0 or 1 so that the number hashed does not depend on how the bool is held.
    bytes.finished = stored.finished ? 1 : 0;
    bytes.sheet = stored.sheet;
    return Latin1(QuotationDigestOf(bytes));
}

QByteArray ChangeDigestOf(QByteArrayView saveId, QByteArrayView status, QByteArrayView at,
                          QByteArrayView clerk, QByteArrayView reason) {
    Digest digest("varnock status change");
    for (const QByteArrayView text : {saveId, status, at, clerk, reason}) {
        digest.add(text);
    }
    return digest.hex();
}

QString ChangeDigest(const QString& saveId, const StatusChange& change) {
    return Latin1(ChangeDigestOf(saveId.toUtf8(), change.status.toUtf8(), change.at.toUtf8(),
                                 change.clerk.toUtf8(), change.reason.toUtf8()));
}

QByteArray NextLinkOf(QByteArrayView previous, QByteArrayView digest) {
    Digest link("varnock link");
    link.add(previous);
    link.add(digest);
    return link.hex();
}

QString NextLink(const QString& previous, const QString& digest) {
    // An empty previous stands for the first link; it still enters as the part "0:\n".
    return Latin1(NextLinkOf(previous.toLatin1(), digest.toLatin1()));
}

namespace {

// Any row whose key is not chain_seq is taken as the link; a missing row leaves that field of head
// as the caller set it. With lock, FOR UPDATE holds both rows until the transaction ends.
bool ReadHeadLocked(Statements& statements, bool lock, ChainHead* head) {
    if (!statements.Exec(QStringLiteral("SELECT key AS key, value AS value FROM book_info WHERE "
                                        "key IN ('chain_seq', 'chain_head')") +
                         (lock ? QStringLiteral(" FOR UPDATE") : QString()))) {
        return false;
    }
    QSqlQuery& query = statements.query();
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
    Statements statements(query);
    return ReadHeadLocked(statements, false, head);
}

bool TakePlace(Statements& statements, bool postgres, const QString& digest, ChainPlace* place) {
    ChainHead head;
    // -1 marks "not read": if the chain_seq row is missing it stays below zero and the book is
    // reported damaged.
    head.seq = -1;
    if (!ReadHeadLocked(statements, postgres, &head)) {
        return false;
    }
    const QString damaged = QStringLiteral(
        "报价簿记下的链头不全（book_info 里的 chain_seq 或 chain_head 不见了），报价簿可能被改动"
        "过，不再往下写；请用 varnock-book verify 检查");
    // Seq 0 with an empty link is an empty chain; any later seq needs a link. With head seq 4 and
    // link L, the place becomes seq 5 with link NextLink(L, digest).
    if (head.seq < 0 || (head.seq > 0 && head.link.isEmpty())) {
        statements.Fail(damaged);
        return false;
    }
    place->seq = head.seq + 1;
    place->link = NextLink(head.link, digest);
    // Both in one statement.
    if (!statements.Exec(QStringLiteral("UPDATE book_info SET value = CASE key WHEN "
                                        "'chain_seq' THEN ? ELSE ? END WHERE key IN "
                                        "('chain_seq', 'chain_head')"),
                         {QString::number(place->seq), place->link})) {
        return false;
    }
    // Fewer than two rows changed means one of the head's rows is gone, so nothing further is
    // written.
    if (statements.query().numRowsAffected() != 2) {
        statements.Fail(damaged);
        return false;
    }
    return true;
}

// Wraps the caller's query in Statements so that failures are reported through it.
bool TakePlace(QSqlQuery& query, bool postgres, const QString& digest, ChainPlace* place) {
    Statements statements(query);
    return TakePlace(statements, postgres, digest, place);
}

}  // namespace varnock::book

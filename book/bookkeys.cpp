// Keys a shop gives its own programs, and the links a customer opens a quotation by.

#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

#include "book/book.h"
#include "book/bookdb.h"
#include "book/quotationnumber.h"

namespace varnock::book {

BookResult<QString> Book::AddKey(const QString& name) {
    const QString doing = QStringLiteral("没有建立密钥");
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    if (name.trimmed().isEmpty() || name.size() > 100 ||
        std::any_of(name.begin(), name.end(),
                    [](QChar c) { return c.category() == QChar::Other_Control; })) {
        return Failure(doing, QStringLiteral("密钥的名称须为 1 到 100 个字，不含控制字符"));
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    // 256 random bits; the key itself is never written anywhere, only its SHA-256.
    const QString key = QStringLiteral("vk_") + RandomToken(32);
    const bool sqlite = m_location.engine == BookLocation::Engine::SQLite;
    QSqlDatabase db = Database();
    Transaction transaction(db, sqlite);
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) { return Lost(doing, error); };
    if (!transaction.open()) {
        return fail(transaction.error());
    }
    if (!sqlite && !query.exec(QStringLiteral("LOCK TABLE shop_keys IN EXCLUSIVE MODE"))) {
        return fail(query.lastError());
    }
    if (!Exec(query, QStringLiteral("SELECT 1 FROM shop_keys WHERE name = ? AND revoked_at = ''"),
              {name})) {
        return fail(query.lastError());
    }
    if (query.next()) {
        return Failure(doing, QStringLiteral("已有名为 %1 的有效密钥；先撤销它").arg(name));
    }
    if (!Exec(query,
              QStringLiteral("INSERT INTO shop_keys (name, digest, created_at, revoked_at) VALUES "
                             "(?, ?, ?, '')"),
              {name, Sha256Hex(key), UtcText(QDateTime::currentDateTime())})) {
        return fail(query.lastError());
    }
    query = QSqlQuery();
    if (!transaction.commit()) {
        return fail(transaction.error());
    }
    return key;
}

BookResult<std::vector<ShopKey>> Book::Keys() {
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlQuery query(Database());
    if (!Exec(query,
              QStringLiteral("SELECT name, created_at, revoked_at FROM shop_keys ORDER BY id"))) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    std::vector<ShopKey> keys;
    while (query.next()) {
        keys.push_back({query.value(QStringLiteral("name")).toString(),
                        query.value(QStringLiteral("created_at")).toString(),
                        query.value(QStringLiteral("revoked_at")).toString()});
    }
    return keys;
}

BookResult<bool> Book::RevokeKey(const QString& name) {
    const QString doing = QStringLiteral("没有撤销密钥");
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlQuery query(Database());
    if (!Exec(query,
              QStringLiteral(
                  "UPDATE shop_keys SET revoked_at = ? WHERE name = ? AND revoked_at = ''"),
              {UtcText(QDateTime::currentDateTime()), name})) {
        return Lost(doing, query.lastError());
    }
    return query.numRowsAffected() > 0;
}

BookResult<std::optional<QString>> Book::KeyOwner(const QString& key) {
    if (key.isEmpty()) {
        return std::optional<QString>();
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlQuery query(Database());
    if (!Exec(query,
              QStringLiteral("SELECT name FROM shop_keys WHERE digest = ? AND revoked_at = ''"),
              {Sha256Hex(key)})) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    if (!query.next()) {
        return std::optional<QString>();
    }
    return std::optional<QString>(query.value(QStringLiteral("name")).toString());
}

BookResult<QString> Book::LinkFor(const QString& number) {
    const QString doing = QStringLiteral("没有给报价 %1 建立链接").arg(number);
    auto found = Find(number);
    if (const auto* error = std::get_if<BookError>(&found)) {
        return *error;
    }
    const KeptQuotation& kept = std::get<KeptQuotation>(found);
    QSqlDatabase db = Database();
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError& error) { return Lost(doing, error); };
    const QString select = QStringLiteral(
        "SELECT l.token AS token FROM links l JOIN quotations q ON q.id = l.quotation WHERE "
        "q.number = ? "
        "AND q.revision = ?");
    if (!Exec(query, select, {kept.number, kept.revision})) {
        return fail(query.lastError());
    }
    if (query.next()) {
        return query.value(QStringLiteral("token")).toString();
    }
    if (auto refusal = Unwritable(doing)) {
        return *refusal;
    }
    // Two seats asking at once keep one token: the second insert does nothing, and both read
    // the one kept.
    if (!Exec(query,
              QStringLiteral("INSERT INTO links (token, quotation, number, revision) SELECT ?, "
                             "id, number, revision FROM quotations WHERE number = ? AND revision "
                             "= ? ON CONFLICT (quotation) DO NOTHING"),
              {RandomToken(24), kept.number, kept.revision}) ||
        !Exec(query, select, {kept.number, kept.revision})) {
        return fail(query.lastError());
    }
    if (!query.next()) {
        return Failure(doing, QStringLiteral("链接没有保存"));
    }
    return query.value(QStringLiteral("token")).toString();
}

BookResult<KeptQuotation> Book::FindByLink(const QString& token) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{22,64}$"));
    if (!shape.match(token).hasMatch()) {
        return BookError{QStringLiteral("没有这个链接的报价")};
    }
    if (auto error = Reconnect()) {
        return *error;
    }
    QSqlQuery query(Database());
    if (!Exec(query, QStringLiteral("SELECT number, revision FROM links WHERE token = ?"),
              {token})) {
        return Lost(QStringLiteral("查不了"), query.lastError());
    }
    if (!query.next()) {
        return BookError{QStringLiteral("没有这个链接的报价")};
    }
    return Find(ExactNumber(query.value(QStringLiteral("number")).toString(),
                            query.value(QStringLiteral("revision")).toInt()));
}

BookResult<KeptQuotation> Book::ConfirmByLink(const QString& token) {
    auto found = FindByLink(token);
    if (const auto* error = std::get_if<BookError>(&found)) {
        return *error;
    }
    return MarkOnce(std::get<KeptQuotation>(found).exactNumber(), kConfirmed.toString(),
                    kWebClerk.toString(), true);
}

}  // namespace varnock::book

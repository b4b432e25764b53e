#include "booklocation.h"

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <iterator>

namespace varnock::book {

namespace {

constexpr QStringView kScheme = u"postgresql://";
constexpr QStringView kShortScheme = u"postgres://";

QString Decoded(QStringView text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The libpq parameters a book's address may carry after "?".
constexpr QStringView kParameters[] = {u"sslmode",
                                       u"sslrootcert",
                                       u"sslcert",
                                       u"sslkey",
                                       u"sslcrl",
                                       u"sslpassword",
                                       u"sslcompression",
                                       u"sslsni",
                                       u"channel_binding",
                                       u"gssencmode",
                                       u"requirepeer",
                                       u"krbsrvname",
                                       u"application_name",
                                       u"target_session_attrs",
                                       u"connect_timeout",
                                       u"keepalives",
                                       u"keepalives_idle",
                                       u"keepalives_interval",
                                       u"keepalives_count",
                                       u"tcp_user_timeout",
                                       u"passfile",
                                       u"service",
                                       u"ssl_min_protocol_version",
                                       u"ssl_max_protocol_version"};

// The address as messages may show it: a password written in it is masked.
QString Masked(const QString& text) {
    const qsizetype scheme = text.indexOf(u"://");
    const qsizetype at = text.indexOf(u'@');
    const qsizetype slash = text.indexOf(u'/', scheme + 3);
    if (scheme < 0 || at < 0 || (slash >= 0 && at > slash)) {
        return text;
    }
    const qsizetype colon = text.indexOf(u':', scheme + 3);
    if (colon < 0 || colon > at) {
        return text;
    }
    return text.left(colon + 1) + QStringLiteral("***") + text.mid(at);
}

}  // namespace

QString BookLocation::display() const {
    if (engine == Engine::SQLite) {
        return path;
    }
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty()) {
        text += user + u'@';
    }
    text += host.startsWith(u'/') ? QString::fromLatin1(QUrl::toPercentEncoding(host)) : host;
    if (port != 5432) {
        text += u':' + QString::number(port);
    }
    text += u'/' + database;
    QStringList shown;
    for (const auto& [key, value] : parameters) {
        shown.append(key + u'=' + (key == u"sslpassword" ? QStringLiteral("***") : value));
    }
    return shown.isEmpty() ? text : text + u'?' + shown.join(u'&');
}

std::variant<BookLocation, QString> ReadBookLocation(const QString& text) {
    BookLocation location;
    if (text.isEmpty()) {
        return QStringLiteral("报价簿的位置是空的");
    }
    QStringView rest(text);
    if (!rest.startsWith(kScheme) && !rest.startsWith(kShortScheme)) {
        location.path = QDir::cleanPath(QDir::current().absoluteFilePath(text));
        return location;
    }
    location.engine = BookLocation::Engine::PostgreSQL;
    rest = rest.sliced(rest.startsWith(kScheme) ? kScheme.size() : kShortScheme.size());
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0 || slash + 1 == rest.size()) {
        return QStringLiteral("报价簿地址 %1 没有写数据库名（postgresql://用户@主机:端口/数据库）")
            .arg(Masked(text));
    }
    QStringView authority = rest.first(slash);
    QStringView database = rest.sliced(slash + 1);
    if (const qsizetype question = database.indexOf(u'?'); question >= 0) {
        for (const QStringView pair :
             database.sliced(question + 1).split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(u'=');
            const QString key = Decoded(equals < 0 ? pair : pair.first(equals));
            const QString value = equals < 0 ? QString() : Decoded(pair.sliced(equals + 1));
            if (std::find(std::begin(kParameters), std::end(kParameters), key) ==
                std::end(kParameters)) {
                return QStringLiteral("报价簿地址 %1 的参数 %2 不是 libpq 的连接参数")
                    .arg(Masked(text), key);
            }
            // Qt hands the parameters to libpq separated by ";", each key=value.
            if (value.isEmpty() || value.contains(u';') || value.contains(u' ') ||
                value.contains(u'\'') || value.contains(u'\\')) {
                return QStringLiteral(
                           "报价簿地址 %1 的参数 %2 的值不能是空的，也不能含分号、空格、"
                           "引号或反斜杠")
                    .arg(Masked(text), key);
            }
            location.parameters.append({key, value});
        }
        database = database.first(question);
        if (database.isEmpty()) {
            return QStringLiteral(
                       "报价簿地址 %1 没有写数据库名（postgresql://用户@主机:端口/数据库）")
                .arg(Masked(text));
        }
    }
    if (database.contains(u'?') || database.contains(u'/')) {
        return QStringLiteral("报价簿地址 %1 的数据库名只能是一个名字").arg(Masked(text));
    }
    location.database = Decoded(database);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QStringView userInfo = authority.first(at);
        authority = authority.sliced(at + 1);
        const qsizetype colon = userInfo.indexOf(u':');
        location.user = Decoded(colon < 0 ? userInfo : userInfo.first(colon));
        if (colon >= 0) {
            location.password = Decoded(userInfo.sliced(colon + 1));
        }
    }
    if (const qsizetype colon = authority.lastIndexOf(u':');
        colon >= 0 && !authority.endsWith(u']')) {
        const QByteArray digits = authority.sliced(colon + 1).toLatin1();
        int port = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.isEmpty() || error != std::errc() || end != digits.data() + digits.size() ||
            port < 1 || port > 65535) {
            return QStringLiteral("报价簿地址 %1 的端口不是 1 到 65535 的整数").arg(Masked(text));
        }
        location.port = port;
        authority = authority.first(colon);
    }
    location.host = Decoded(authority);
    if (location.host.startsWith(u'[') && location.host.endsWith(u']')) {
        location.host = location.host.mid(1, location.host.size() - 2);
    }
    if (location.host.isEmpty()) {
        return QStringLiteral("报价簿地址 %1 没有写主机").arg(Masked(text));
    }
    return location;
}

QString DefaultBookPath() {
    // One book for the window and the tools alike, whatever each program is called.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/varnock/quotations.sqlite");
}

std::variant<BookLocation, QString> ChooseBookLocation(const QString& given) {
    const QString environment = qEnvironmentVariable("VARNOCK_BOOK");
    const QString named = !given.isNull() ? given : environment;
    if (!named.isEmpty() || !given.isNull()) {
        auto location = ReadBookLocation(named);
        if (auto* read = std::get_if<BookLocation>(&location)) {
            read->create = false;
        }
        return location;
    }
    return ReadBookLocation(DefaultBookPath());
}

}  // namespace varnock::book

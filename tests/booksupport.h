#pragma once
// What the book's tests share: a throwaway PostgreSQL cluster of their own, varnock-book run in
// memory, and a book opened on either engine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QUrl>
#include <memory>

#include "book/book.h"
#include "cli/booktool.h"
#include "testsupport.h"

namespace varnock::testing {

// A PostgreSQL server started from Debian's binaries in a temporary folder, reached through a
// socket in that folder, and stopped (and removed) with the object. When PostgreSQL is not
// installed or does not start, `problem` says why and the test fails.
class ThrowawayPostgres {
public:
    ThrowawayPostgres() {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (versions.isEmpty()) {
            problem = QStringLiteral("PostgreSQL is not installed (/usr/lib/postgresql is empty)");
            return;
        }
        m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(versions.back());
        // The server will not run as root; the folder becomes the postgres user's.
        m_asPostgres = getuid() == 0;
        if (m_asPostgres) {
            chmod(m_folder.path().c_str(), 0755);
            if (!Run(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), folder()},
                     false)) {
                return;
            }
        }
        if (!Run(
                m_bin + QStringLiteral("initdb"),
                {QStringLiteral("-D"), data(), QStringLiteral("--auth=trust"), QStringLiteral("-U"),
                 QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                 QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")})) {
            return;
        }
        start();
    }
    ~ThrowawayPostgres() {
        if (m_running) {
            Run(m_bin + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("immediate"),
                 QStringLiteral("-w"), QStringLiteral("stop")});
        }
    }

    bool start() {
        m_running = Run(m_bin + QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), data(), QStringLiteral("-l"),
                         folder() + QStringLiteral("/server.log"), QStringLiteral("-o"),
                         QStringLiteral("-c listen_addresses='' -k %1 -c fsync=off "
                                        "-c synchronous_commit=off")
                             .arg(folder()),
                         QStringLiteral("-w"), QStringLiteral("start")});
        return m_running;
    }
    bool stop() {
        const bool stopped =
            Run(m_bin + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"),
                 QStringLiteral("-w"), QStringLiteral("stop")});
        m_running = !stopped;
        return stopped;
    }
    // Runs SQL through psql as the server's superuser; its output, or nothing on failure.
    std::optional<QString> psql(const QString& sql) {
        QString output;
        if (!Run(m_bin + QStringLiteral("psql"),
                 {QStringLiteral("-h"), folder(), QStringLiteral("-U"), QStringLiteral("postgres"),
                  QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-At"),
                  QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                  sql},
                 true, &output)) {
            return std::nullopt;
        }
        return output;
    }

    QString url() const {
        return QStringLiteral("postgresql://postgres@%1/postgres")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(folder())));
    }
    bool running() const { return m_running; }

    QString problem;

private:
    QString folder() const { return QString::fromStdString(m_folder.path().string()); }
    QString data() const { return folder() + QStringLiteral("/data"); }

    bool Run(const QString& program, const QStringList& arguments, bool asPostgres = true,
             QString* output = nullptr) {
        QProcess process;
        if (asPostgres && m_asPostgres) {
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                      QStringLiteral("--"), program} +
                              arguments);
        } else {
            process.start(program, arguments);
        }
        if (!process.waitForStarted(30000) || !process.waitForFinished(120000) ||
            process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            problem = QStringLiteral("%1 %2 failed: %3 %4")
                          .arg(program, arguments.join(u' '), process.errorString(),
                               QString::fromUtf8(process.readAllStandardError()));
            return false;
        }
        if (output) {
            *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        }
        return true;
    }

    TemporaryFolder m_folder;
    QString m_bin;
    bool m_asPostgres = false;
    bool m_running = false;
};

// ---- varnock-book in memory ----------------------------------------------------------------

inline ToolRun RunBookTool(const QStringList& arguments, const QByteArray& input = {}) {
    return RunInMemory(cli::RunBook, arguments, input);
}

// A new book, made as a user makes one anywhere but at the default location.
inline void InitBook(const QString& where) {
    const ToolRun run = RunBookTool({QStringLiteral("init"), where});
    EXPECT_EQ(run.status, 0) << run.errText().toStdString();
}

// ---- A book on either engine ------------------------------------------------------------------

enum class Engine { SQLite, PostgreSQL };

inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::SQLite ? "SQLite" : "PostgreSQL";
}

// Where a test's book lives: a file in a temporary folder, or a throwaway cluster.
class BookPlace {
public:
    explicit BookPlace(Engine engine) {
        if (engine == Engine::PostgreSQL) {
            m_postgres = std::make_unique<ThrowawayPostgres>();
            m_location = m_postgres->url();
        } else {
            m_location = m_folder.file(QStringLiteral("quotations.sqlite"));
        }
    }
    // Empty when the place is usable; else why not.
    QString problem() const { return m_postgres ? m_postgres->problem : QString(); }
    const QString& location() const { return m_location; }
    ThrowawayPostgres* postgres() { return m_postgres.get(); }
    const TemporaryFolder& folder() const { return m_folder; }

    std::unique_ptr<book::Book> open() {
        auto location = book::ReadBookLocation(m_location);
        if (!std::holds_alternative<book::BookLocation>(location)) {
            ADD_FAILURE() << std::get<QString>(location).toStdString();
            return nullptr;
        }
        auto opened = book::Book::Open(std::get<book::BookLocation>(location));
        if (auto* error = std::get_if<book::BookError>(&opened)) {
            ADD_FAILURE() << error->message.toStdString();
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<book::Book>>(opened));
    }

private:
    TemporaryFolder m_folder;
    std::unique_ptr<ThrowawayPostgres> m_postgres;
    QString m_location;
};

}  // namespace varnock::testing

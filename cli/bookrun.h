#pragma once
// What varnock-book's commands share: standard output through a checked buffer, the run a
// command works with (its options and arguments found usable, the book once opened), and how a
// kept text is shown on a terminal. Not part of the tool's interface (booktool.h).

#include <QCommandLineParser>
#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

#include "book/book.h"
#include "cli/commandtable.h"
#include "output/showntext.h"
#include "pricing/pricelist.h"
#include "quoting/quotation.h"
#include "quoting/streams.h"

namespace varnock::cli::bookcli {

using book::Book;
using book::BookError;
using book::KeptQuotation;
using quoting::kStopped;
using quoting::kStreamFailed;
using quoting::kUnusable;

// Writes all of `bytes` to standard output; says so on `err` when it cannot.
bool WriteOut(QIODevice& out, QIODevice& err, QByteArrayView bytes);

// Standard output through a buffer that is written out, checked, as it fills.
class Output {
public:
    Output(QIODevice& out, QIODevice& err) : m_out(out), m_err(err) {}
    bool put(QByteArrayView bytes) {
        m_buffer.append(bytes);
        return m_buffer.size() < (1 << 16) || flush();
    }
    bool flush() {
        if (m_failed) {
            return false;
        }
        if (!m_buffer.isEmpty() && !WriteOut(m_out, m_err, m_buffer)) {
            m_failed = true;
            return false;
        }
        m_buffer.clear();
        return true;
    }
    bool failed() const { return m_failed; }

private:
    QIODevice& m_out;
    QIODevice& m_err;
    QByteArray m_buffer;
    bool m_failed = false;
};

// The JSON key of a control's box ("total").
QString KeyOf(int control);

// A time the book keeps (UTC, ISO 8601) as a user reads it: local, "yyyy-MM-dd HH:mm".
QString LocalTime(const QString& utc);

// Everything a command works with: the options and arguments found usable, the streams, and the
// book once the command opens it.
struct BookRun {
    const QCommandLineParser& parser;
    QStringList positional;  // after the command's word
    QIODevice& err;
    Output& output;
    const CommandShape& shape;  // the command's row
    QString usage = {};         // how the command is written, for what its checks say
    std::optional<QDate> from = {}, to = {}, since = {};
    QString status = {};
    std::optional<PriceList> otherList = {};
    std::optional<int> limit = {};
    std::unique_ptr<Book> book = {};
    QDateTime now = {};

    // What went wrong, on one line: a number, a path or a text from the command line that it
    // quotes is shown, never sent raw to the terminal.
    int refused(const QString& text) {
        err.write(QStringLiteral("varnock-book: %1\n").arg(Shown(text)).toUtf8());
        return kStopped;
    }
    int unusable(const QString& text) {
        err.write(QStringLiteral("varnock-book: %1\n").arg(Shown(text)).toUtf8());
        return kUnusable;
    }
    int finish(int status) { return output.flush() ? status : int(kStreamFailed); }
    bool json() const { return parser.isSet(QStringLiteral("json")); }

    // The book --book names (else the default one), or the exit status when it cannot be used.
    std::optional<int> open() {
        const QString given =
            parser.isSet(QStringLiteral("book")) ? parser.value(QStringLiteral("book")) : QString();
        auto location = book::ChooseBookLocation(given);
        if (const auto* problem = std::get_if<QString>(&location)) {
            return unusable(*problem);
        }
        auto opened = Book::Open(std::get<book::BookLocation>(location));
        if (const auto* problem = std::get_if<BookError>(&opened)) {
            return refused(problem->message);
        }
        book = std::move(std::get<std::unique_ptr<Book>>(opened));
        now = QDateTime::currentDateTime();
        return std::nullopt;
    }
};

// The quotation the first argument names, for the commands that work on one.
std::variant<KeptQuotation, int> FindNamed(BookRun& run);

// Each command's run, and the check of what it was given that its table row cannot say, by
// file. What is kept, read (bookreading.cpp).
int ListCommand(BookRun& run);
std::optional<QString> CheckList(BookRun& run);
int ShowCommand(BookRun& run);
int SheetCommand(BookRun& run);
int CustomersCommand(BookRun& run);

// Changes to kept quotations, and pricing them again (bookchanges.cpp).
std::optional<QString> CheckMark(BookRun& run);
int MarkCommand(BookRun& run);
int ReviseCommand(BookRun& run);
std::optional<QString> CheckReprice(BookRun& run);
int RepriceCommand(BookRun& run);
std::optional<QString> CheckVoid(BookRun& run);
int VoidCommand(BookRun& run);
std::optional<QString> CheckRedact(BookRun& run);
int RedactCommand(BookRun& run);

// The book as a whole: its files, its chain and its keys (bookcare.cpp).
int BackupCommand(BookRun& run);
int RestoreCommand(BookRun& run);
int ExportCommand(BookRun& run);
int ImportCommand(BookRun& run);
int VerifyCommand(BookRun& run);
int InitCommand(BookRun& run);
int KeyAddCommand(BookRun& run);
int KeyListCommand(BookRun& run);
int KeyRevokeCommand(BookRun& run);

}  // namespace varnock::cli::bookcli

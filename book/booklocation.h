#pragma once
// Where the quotation book lives: an SQLite file, or a PostgreSQL database named by a
// postgresql:// address (several seats sharing one book).

#include <QList>
#include <QString>
#include <utility>
#include <variant>

namespace varnock::book {

struct BookLocation {
    enum class Engine { SQLite, PostgreSQL };
    Engine engine = Engine::SQLite;
    QString path;  // the SQLite file
    // PostgreSQL: host (a name, an address, or a folder holding the server's socket), port,
    // database, user and password (empty: libpq's own defaults and password file).
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    // Further libpq parameters given after "?" (sslmode=require, sslrootcert=…), passed through.
    QList<std::pair<QString, QString>> parameters;
    // Whether a missing book may be made here. The tools make one only at the default
    // location, or when told to (varnock-book init); anywhere else a missing book is refused.
    bool create = true;

    // How messages name the book (never with the password).
    QString display() const;
};

// Reads a location: "postgresql://user[:password]@host[:port]/database[?key=value&…]" (a host
// beginning with %2F is a socket folder; the keys are libpq's), or else a file path. Returns
// the reason when it is unusable, never with the password.
std::variant<BookLocation, QString> ReadBookLocation(const QString& text);

// The book a seat uses when none is named: quotations.sqlite in the user's data folder.
QString DefaultBookPath();

// The book named by --book (when given), else by VARNOCK_BOOK, else the default. Only the
// default is made when it is missing.
std::variant<BookLocation, QString> ChooseBookLocation(const QString& given);

}  // namespace varnock::book

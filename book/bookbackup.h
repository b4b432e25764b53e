#pragma once
// Backing a book up while seats write to it, and bringing a backup back.
//
// An SQLite book is copied page by page as one read of the book sees it (VACUUM INTO), so the
// copy holds every quotation kept before it began and none half-kept; a PostgreSQL book is
// exported as JSON Lines within one snapshot. Either way the copy is checked before it takes
// its name: the SQLite copy's integrity, the export read back line by line. A file that is
// already there is never overwritten.

#include <QString>

#include "book/book.h"

namespace varnock::book {

// What a backup is: an SQLite copy of a book, or an export as JSON Lines.
enum class BackupKind { SQLite, JsonLines };

// Copies the book to `file` (which must not exist yet), private to this user (0600).
std::optional<BookError> Backup(Book& book, const QString& file, qint64* quotations = nullptr);

// Brings a backup (either kind) back into a new book at `into`: one that does not exist yet,
// or one without quotations. An SQLite copy into a missing SQLite file is copied whole, after
// its integrity is checked; any other is imported, all or nothing, each quotation checked as
// a save checks it.
// An SQLite copy's chain is walked as verify walks it before it is taken; an export without
// the chain is taken only when `unchained` says so.
BookResult<ImportCount> Restore(const QString& file, const BookLocation& into,
                                bool unchained = false);

}  // namespace varnock::book

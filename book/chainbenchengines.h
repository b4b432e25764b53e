#pragma once
// varnock_chain_bench's work on each engine, apart from generating and timing verify.

#include <libpq-fe.h>
#include <sqlite3.h>

#include <QtGlobal>
#include <string>

namespace varnock::bench {

// The floor: the rows verify reads, read once through the engine's own interface with nothing
// checked; the bytes read, or -1 on a failure.
qint64 ReadSqlite(sqlite3* db);
qint64 ReadPostgres(PGconn* connection);
// Verify's query of the statuses against their history, run alone; its milliseconds.
double TimeStatuses(sqlite3* file, PGconn* server);
// Copies a generated SQLite book's rows into a new PostgreSQL book as they are (keys, places
// and links), and moves its head to the copied chain's; empty, or what failed.
std::string CopyToPostgres(sqlite3* from, PGconn* to);

}  // namespace varnock::bench

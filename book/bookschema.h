#pragma once
// The book's tables as each engine writes them, and the steps from one schema to the next.

#include <QStringList>

#include "book/booklocation.h"

namespace varnock::book {

// The statements that take a book from schema `version - 1` to `version` (1 creates it).
QStringList SchemaSteps(BookLocation::Engine engine, int version);
// The guards a step puts back once the rows kept so far are filled in (schema 4: the chain).
QStringList SchemaGuards(BookLocation::Engine engine, int version);

}  // namespace varnock::book

#pragma once
// A store never takes over another program's database: a file with tables but without the
// migrations' bookkeeping table is refused before the store opens it, so nothing of it
// changes (not even its journal mode).

#include <QString>

namespace quillmar::database {

// Throws `DatabaseError` naming the file when it is another program's database. A missing
// file, an empty one and one that is no database at all are left for the opening to judge.
void refuseForeignDatabase(const QString& path);

} // namespace quillmar::database

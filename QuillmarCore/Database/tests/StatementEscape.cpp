// Must not compile: a read body hands its statement out of the transaction.
#include "QuillmarCore/Database/Database.h"

int main()
{
    using namespace quillmar::database;
    const Database database = Database::openInMemory();
    auto escaped = database.read([](ReadTransaction& tx) { return std::optional(tx.query(u"SELECT 1")); });
    return escaped ? 0 : 1;
}

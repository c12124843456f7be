/*
 * Opens a SQLite database with one writer connection and a limited number of reader connections,
 * and runs statements on them inside transactions. A transaction locks the writer or leases a
 * reader, begins, and takes its statements from the connection's cache; it ends with an explicit
 * commit or with the rollback in its destructor. An in-memory database has no readers, so its
 * reads go through the writer too. Statements must be gone before their transaction ends, because
 * the connection then serves someone else. SQLite's errors are thrown as DatabaseError, while
 * failures met in destructors are only logged.
 */
#include "QuillmarCore/Database/Database.h"

#include "QuillmarCore/Database/DatabaseConnection.h"

#include "models/Foundation/Logging.h"

#include <QDir>

#include <algorithm>
#include <mutex>

QUILLMAR_LOGGING_CATEGORY(lcDatabase, QUILLMAR_LOG_CORE, "database")

namespace quillmar::database {

namespace {

// Tells whether the text after the first statement is empty enough to ignore. "SELECT 1; \n"
// passes, "SELECT 1; SELECT 2" does not, and neither does a comment after the semicolon, since '-'
// is not among the accepted characters. A null tail counts as blank.
bool isBlankTail(const char* tail)
{
    for (; tail && *tail; ++tail) {
        if (*tail != ' ' && *tail != '\n' && *tail != '\r' && *tail != '\t' && *tail != ';')
            return false;
    }
    return true;
}

} // namespace

// sqlite3_config must come before sqlite3_initialize and may not run beside other SQLite calls.
// call_once keeps the pair together when several threads open their first connection at once, and
// makes the late ones wait for it.
void configureLibrary()
{
    static std::once_flag configured;
    std::call_once(configured, [] {
        // Refused once the library runs already (opened by other code first); it then keeps
        // its count, which changes nothing but the lock.
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        (void)sqlite3_initialize();
    });
}

// Either ends with an open, configured connection or throws with the handle closed. The destructor
// does not run for a constructor that throws, so both failure paths clean up here.
Connection::Connection(const QString& path, bool inMemory, Role role, const DatabaseConfiguration& configuration)
{
    configureLibrary();
    const QByteArray name = inMemory ? QByteArrayLiteral(":memory:") : path.toUtf8();
    // With NOMUTEX SQLite does not guard the connection against use by two threads at once. The
    // writer lock and the reader leases have to keep each connection with one thread at a time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX
        | (inMemory ? SQLITE_OPEN_MEMORY : 0);
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the detailed message and must
        // be closed. It is null only when SQLite could not allocate it, and then the code's
        // general text has to do.
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw DatabaseError(DatabaseError::Operation::open, rc, message);
    }
    try {
        sqlite3_extended_result_codes(m_db, 1);
        // Set before the preparation statements, so that one of them meeting another connection's
        // lock waits instead of failing at once.
        sqlite3_busy_timeout(m_db, static_cast<int>(configuration.busyTimeout.count()));
        for (const QString& statement : configuration.preparationStatements) {
            const Prepared prepared = prepare(statement, DatabaseError::Operation::open);
            int step = SQLITE_ROW;
            while (step == SQLITE_ROW)
                step = sqlite3_step(prepared.statement);
            sqlite3_reset(prepared.statement);
            // No Statement object owns this one, so it is handed back by hand, and before fail
            // throws: a cached statement by clearing its flag, an uncached one by finalizing it.
            if (prepared.inUse)
                *prepared.inUse = false;
            else
                sqlite3_finalize(prepared.statement);
            if (step != SQLITE_DONE)
                fail(step, DatabaseError::Operation::open, statement);
        }
        // SQLite quietly opens a file it may not write read-only. For the writer that would
        // turn into every later write failing, so the opening fails instead.
        if (role == Role::writer && sqlite3_db_readonly(m_db, "main") == 1) {
            throw DatabaseError(DatabaseError::Operation::open, SQLITE_READONLY,
                                QString::fromUtf8(sqlite3_errstr(SQLITE_READONLY)));
        }
        // Readers only read: a statement that would write fails instead of slipping past
        // the single writer.
        if (role == Role::reader)
            executeDirect("PRAGMA query_only = 1", DatabaseError::Operation::open);
    } catch (...) {
        // Statements go before the connection. sqlite3_close_v2 would otherwise keep the
        // connection alive, and the file open, until the last of them was finalized.
        for (auto& [sql, cached] : m_cache)
            sqlite3_finalize(cached.statement);
        m_cache.clear();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

Connection::~Connection()
{
    for (auto& [sql, cached] : m_cache)
        sqlite3_finalize(cached.statement);
    if (sqlite3_close_v2(m_db) != SQLITE_OK)
        qCWarning(lcDatabase) << "close: connection did not close cleanly:" << sqlite3_errmsg(m_db);
}

// Gives out a statement for the text, reusing an idle cached one when there is one. The `inUse`
// pointer tells the caller how to give it back: if set, reset the statement and clear the flag; if
// null, the statement is not cached and must be finalized.
Connection::Prepared Connection::prepare(QStringView sql, DatabaseError::Operation operation)
{
    // A cached statement has a single cursor. When the same text is prepared again while its rows
    // are still being read, the second caller gets an uncached statement of its own, so the first
    // keeps its position.
    if (auto found = m_cache.find(sql); found != m_cache.end() && !found->second.inUse) {
        found->second.inUse = true;
        return {found->second.statement, &found->second.inUse, found->first};
    }
    // Nothing is evicted, so once the cache is full further texts are compiled on each use. The
    // `contains` test covers a text whose cached statement is in use: emplace would not insert a
    // second entry for it.
    const bool cacheable = m_cache.size() < kStatementCacheLimit && !m_cache.contains(sql);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, utf8.constData(), static_cast<int>(utf8.size()),
                                      cacheable ? SQLITE_PREPARE_PERSISTENT : 0, &statement, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(rc, operation, sql);
    }
    // SQLite reports success with a null statement for text that is empty or only a comment.
    if (!statement) {
        throw DatabaseError(operation, SQLITE_MISUSE, QStringLiteral("the statement text holds no statement"),
                            sql.toString());
    }
    if (!isBlankTail(tail)) {
        sqlite3_finalize(statement);
        throw DatabaseError(operation, SQLITE_MISUSE,
                            QStringLiteral("a statement text may hold only one statement"), sql.toString());
    }
    if (!cacheable)
        return {statement, nullptr, sql.toString()};
    // The flag's address inside the cache entry goes out with the statement, so an entry must not
    // be moved or removed while its statement is in use. The cache is emptied only when the
    // connection closes.
    auto [slot, inserted] = m_cache.emplace(sql.toString(), CachedStatement{statement, true});
    Q_UNUSED(inserted);
    return {statement, &slot->second.inUse, slot->first};
}

void Connection::executeDirect(const char* sql, DatabaseError::Operation operation)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, operation, QString::fromUtf8(sql));
}

// Always throws. The message is the connection's latest one, so call this before another SQLite
// call on the same connection replaces it.
void Connection::fail(int code, DatabaseError::Operation operation, QStringView sql) const
{
    throw DatabaseError(operation, code, QString::fromUtf8(sqlite3_errmsg(m_db)), sql.toString());
}

// ---------------------------------------------------------------------------------------
// Pool

Pool::Pool(QString path, bool inMemory, DatabaseConfiguration configuration)
    : m_path(std::move(path)), m_inMemory(inMemory), m_configuration(std::move(configuration))
{
    // The writer opens at once, so a bad path or a file that is no database fails here.
    m_writer = std::make_unique<Connection>(m_path, m_inMemory, Connection::Role::writer, m_configuration);
    // Takes the place of SQLite's own automatic checkpoint, which it keeps doing until an
    // owner takes the checkpoints over.
    if (!m_inMemory)
        sqlite3_wal_hook(m_writer->handle(), &Pool::logCommitted, this);
}

// SQLite calls this after each commit the writer makes to the write-ahead log, on the committing
// thread, with the number of frames now in the log. Even after an owner has taken the checkpoints
// over, a commit that finds kCheckpointFramesLimit frames or more checkpoints by itself. The
// stored count is not lowered by a checkpoint; the next commit brings it up to date.
int Pool::logCommitted(void* pool, sqlite3* db, const char* name, int frames)
{
    auto* self = static_cast<Pool*>(pool);
    // Relaxed order is enough: the number stands alone and no other data is published through it.
    self->m_logFrames.store(frames, std::memory_order_relaxed);
    const int threshold = self->m_checkpointsTakenOver.load(std::memory_order_relaxed)
                              ? Database::kCheckpointFramesLimit
                              : Database::kCheckpointFrames;
    // As SQLite's own hook: a checkpoint that cannot finish now is tried again after a later
    // commit, and its outcome does not change the commit's.
    if (frames >= threshold)
        (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

void WriterMutex::lock()
{
    m_mutex.lock();
    // Stored only once the mutex is held, so a thread finds its own id here only between its own
    // lock and unlock.
    m_owner.store(std::this_thread::get_id());
}

void WriterMutex::unlock()
{
    // Cleared while the mutex is still held. After the unlock another thread may have stored its
    // id, and this store would wipe it.
    m_owner.store(std::thread::id{});
    m_mutex.unlock();
}

// Throws where waiting would block the thread on itself. Calling dataVersion inside a write
// transaction on the same thread ends here, and so does a read transaction inside a write
// transaction on an in-memory database.
WriterLock Pool::lockWriter(DatabaseError::Operation operation)
{
    if (m_writerMutex.isHeldByThisThread()) {
        throw DatabaseError(operation, SQLITE_MISUSE,
                            QStringLiteral("this thread already holds the database writer"));
    }
    return WriterLock(m_writerMutex);
}

// Hands out an idle reader, opens a new one while there is room, or waits for a return. The wait
// has no time limit, so a thread must not hold the last lease itself when it asks for another.
ReaderLease Pool::leaseReader()
{
    std::unique_lock lock(m_readersMutex);
    // A configured count of zero or less still allows one reader.
    const auto limit = static_cast<size_t>(std::max(1, m_configuration.maximumReaderCount));
    for (;;) {
        if (!m_idleReaders.empty()) {
            Connection* reader = m_idleReaders.back();
            m_idleReaders.pop_back();
            return ReaderLease(this, reader);
        }
        // Readers still being opened count as well. With a limit of 4, three open and busy and one
        // opening, the next caller waits instead of becoming a fifth.
        if (m_readers.size() + m_openingReaders < limit)
            break;
        m_readerReturned.wait(lock);
    }
    // Open outside the lock (opening touches the file), holding a place in the count.
    ++m_openingReaders;
    lock.unlock();
    std::unique_ptr<Connection> reader;
    try {
        reader = std::make_unique<Connection>(m_path, false, Connection::Role::reader, m_configuration);
    } catch (...) {
        // Gives the reserved place back and wakes one waiter, which finds the count lower and may
        // try to open a reader itself.
        lock.lock();
        --m_openingReaders;
        lock.unlock();
        m_readerReturned.notify_one();
        throw;
    }
    lock.lock();
    --m_openingReaders;
    Connection* connection = reader.get();
    // The pool owns the connection from here on. It does not enter the idle list, as it goes
    // straight to this caller.
    m_readers.push_back(std::move(reader));
    return ReaderLease(this, connection);
}

// The connection goes back as it is, so its transaction must have ended already; ReadTransaction
// sees to that in its destructor body, before its members go.
void Pool::returnReader(Connection* connection)
{
    {
        std::lock_guard lock(m_readersMutex);
        m_idleReaders.push_back(connection);
    }
    m_readerReturned.notify_one();
}

// A lease without a pool holds nothing to return. A read transaction on an in-memory database
// keeps such a lease.
ReaderLease::~ReaderLease()
{
    if (m_pool)
        m_pool->returnReader(m_connection);
}


// ---------------------------------------------------------------------------------------
// Statement

Statement::Statement(Connection* connection, sqlite3_stmt* statement, bool* inUse, DatabaseError::Operation operation,
                     QString sql, int* liveCount)
    : m_connection(connection),
      m_statement(statement),
      m_inUse(inUse),
      m_operation(operation),
      m_sql(std::move(sql)),
      m_liveCount(liveCount)
{
    // The counter lives in the transaction, which uses it to notice statements that outlive it.
    ++*m_liveCount;
}

// Takes over the count along with the statement, without raising it. The emptied source then
// neither lowers the count nor hands anything back when it is destroyed.
Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_inUse(std::exchange(other.m_inUse, nullptr)),
      m_operation(other.m_operation),
      m_sql(std::move(other.m_sql)),
      m_liveCount(std::exchange(other.m_liveCount, nullptr))
{
}

// A cached statement is reset and left for the next user; an uncached one is finalized.
Statement::~Statement()
{
    if (m_liveCount)
        --*m_liveCount;
    if (!m_statement)
        return;
    if (m_inUse) {
        sqlite3_reset(m_statement);
        // Bindings survive a reset, and execute binds pointers to bytes that are about to go. They
        // are cleared before the flag makes the statement available again.
        sqlite3_clear_bindings(m_statement);
        *m_inUse = false;
    } else {
        sqlite3_finalize(m_statement);
    }
}

void Statement::fail(int code) const
{
    m_connection->fail(code, m_operation, m_sql);
}

// True means a row is ready to read, false that the statement is done; errors throw. Do not call
// it again after false, since SQLite would start the statement over.
bool Statement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(rc);
}

// Steps to the end and drops any rows, so a statement that returns some, such as an INSERT with
// RETURNING, still completes.
void Statement::run()
{
    while (step()) {
    }
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

// Compares names exactly, including case, and takes the first of several equal ones. It searches
// on each call, so look an index up once before looping over rows.
int Statement::columnIndex(QStringView name) const
{
    const int count = sqlite3_column_count(m_statement);
    for (int i = 0; i < count; ++i) {
        if (name == QString::fromUtf8(sqlite3_column_name(m_statement, i)))
            return i;
    }
    throw DatabaseError(m_operation, SQLITE_ERROR, u"no such column in the result: " + name.toString(), m_sql);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

// SQL NULL reads as 0 here; optionalInt64 keeps the two apart.
std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

// The view points into SQLite's memory and holds only until the next step, the reset, or a read of
// the same column as another type. Use text for a copy that lasts.
QByteArrayView Statement::utf8(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // Asked for after the text: fetching the text may convert the value, and the size has to be
    // that of the converted form.
    const int size = sqlite3_column_bytes(m_statement, column);
    return text ? QByteArrayView(text, size) : QByteArrayView();
}

QString Statement::text(int column) const
{
    return QString::fromUtf8(utf8(column));
}

QByteArray Statement::blob(int column) const
{
    // SQLite returns a null pointer for an empty blob as well as for NULL, so both come back as an
    // empty array; isNull tells them apart.
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
}

std::optional<std::int64_t> Statement::optionalInt64(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

std::optional<QString> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<Date> Statement::date(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return dates::parseStore(text(column));
}

// ---------------------------------------------------------------------------------------
// Transactions

Transaction::Transaction(std::shared_ptr<Pool> pool, Kind kind) : m_pool(std::move(pool)), m_kind(kind) {}

// Does not roll back. The derived destructors call finish in their own bodies, while the lock or
// lease on the connection is still held.
Transaction::~Transaction() = default;

DatabaseError::Operation Transaction::operation() const
{
    return m_kind == Kind::read ? DatabaseError::Operation::read : DatabaseError::Operation::write;
}

Statement Transaction::query(QStringView sql, std::initializer_list<DatabaseValue> arguments)
{
    return query(sql, std::span<const DatabaseValue>(arguments.begin(), arguments.size()));
}

// Without a `held` list SQLite copies text and blobs as they are bound, so the returned statement
// may outlive the arguments.
Statement Transaction::query(QStringView sql, std::span<const DatabaseValue> arguments)
{
    return prepareBound(sql, arguments, nullptr);
}

// Prepares the statement, checks it and binds the arguments in order. With `held`, SQLite is given
// pointers into the arguments and into `held`, and both must stay until the statement has
// finished; without it, SQLite makes its own copies.
Statement Transaction::prepareBound(QStringView sql, std::span<const DatabaseValue> arguments,
                                    QVarLengthArray<QByteArray, 8>* held)
{
    const auto operation = this->operation();
    if (!m_open)
        throw DatabaseError(operation, SQLITE_MISUSE, QStringLiteral("the transaction has ended"), sql.toString());
    const Connection::Prepared prepared = m_connection->prepare(sql, operation);
    // From here the statement object owns the prepared statement and hands it back.
    Statement statement(m_connection, prepared.statement, prepared.inUse, operation, prepared.sql, &m_liveStatements);
    // On a file this repeats what query_only ensures for readers. On an in-memory database the
    // read runs on the writer connection, and this check is what stops a write.
    if (m_kind == Kind::read && !sqlite3_stmt_readonly(prepared.statement)) {
        throw DatabaseError(operation, SQLITE_READONLY,
                            QStringLiteral("a read transaction cannot change the database"), sql.toString());
    }
    // This is the highest parameter number, not the count of marks: a text using ?1 twice takes
    // one argument. A missing argument would otherwise be read as NULL.
    const int expected = sqlite3_bind_parameter_count(prepared.statement);
    if (expected != static_cast<int>(arguments.size())) {
        throw DatabaseError(operation, SQLITE_RANGE,
                            u"the statement takes " + QString::number(expected) + u" arguments, not "
                                + QString::number(arguments.size()),
                            sql.toString());
    }
    // SQLite keeps a pointer to the bytes instead of copying them.
    const auto destructor = held ? SQLITE_STATIC : SQLITE_TRANSIENT;
    if (held)
        held->reserve(static_cast<qsizetype>(arguments.size()));
    // SQLite numbers parameters from 1, though it numbers result columns from 0.
    int index = 1;
    for (const DatabaseValue& argument : arguments) {
        const int rc = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    return sqlite3_bind_null(prepared.statement, index);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return sqlite3_bind_int64(prepared.statement, index, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(prepared.statement, index, value);
                } else if constexpr (std::is_same_v<T, QString>) {
                    QByteArray utf8 = value.toUtf8();
                    // Taken before the move below. The bytes stay where they are when the array is
                    // moved into `held`, so the pointer remains good.
                    const char* bytes = utf8.constData();
                    const auto size = static_cast<sqlite3_uint64>(utf8.size());
                    if (held)
                        held->append(std::move(utf8));
                    return sqlite3_bind_text64(prepared.statement, index, bytes, size, destructor, SQLITE_UTF8);
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    return sqlite3_bind_blob64(prepared.statement, index, value.constData(),
                                               static_cast<sqlite3_uint64>(value.size()), destructor);
                } else {
                    // The remaining alternative carries its text as UTF-8 in `bytes`, so it is
                    // bound without a conversion.
                    return sqlite3_bind_text64(prepared.statement, index, value.bytes.constData(),
                                               static_cast<sqlite3_uint64>(value.bytes.size()), destructor, SQLITE_UTF8);
                }
            },
            argument.storage());
        if (rc != SQLITE_OK)
            m_connection->fail(rc, operation, sql);
        ++index;
    }
    return statement;
}

void Transaction::execute(QStringView sql, std::initializer_list<DatabaseValue> arguments)
{
    execute(sql, std::span<const DatabaseValue>(arguments.begin(), arguments.size()));
}

// The statement is finished within this call, which is why it can bind without copying, unlike
// query.
void Transaction::execute(QStringView sql, std::span<const DatabaseValue> arguments)
{
    // The statement runs and is reset before the arguments and `held` go.
    QVarLengthArray<QByteArray, 8> held;
    prepareBound(sql, arguments, &held).run();
}

// Reads the first column of the first row. No row and a NULL value both give nullopt, so a caller
// who must tell them apart needs query.
std::optional<std::int64_t> Transaction::int64Value(QStringView sql, std::initializer_list<DatabaseValue> arguments)
{
    Statement statement = query(sql, arguments);
    if (!statement.step())
        return std::nullopt;
    return statement.optionalInt64(0);
}

std::optional<QString> Transaction::textValue(QStringView sql, std::initializer_list<DatabaseValue> arguments)
{
    Statement statement = query(sql, arguments);
    if (!statement.step())
        return std::nullopt;
    return statement.optionalText(0);
}

// Ends the transaction once; later calls do nothing, so the destructor may call it after a commit.
// Commit throws on failure, while a failed rollback is only logged, as it runs from destructors.
void Transaction::finish(bool commit)
{
    if (!m_open)
        return;
    // A statement still alive here would be stepped or reset later on a connection that
    // already serves another transaction, maybe on another thread.
    Q_ASSERT_X(m_liveStatements == 0, "Transaction", "a statement outlived its transaction");
    if (m_liveStatements != 0)
        qCCritical(lcDatabase) << "transaction: ended with" << m_liveStatements << "statements still alive";
    if (commit) {
        // A failed COMMIT leaves the transaction open; the destructor rolls it back.
        m_connection->executeDirect("COMMIT", DatabaseError::Operation::write);
        m_open = false;
        return;
    }
    m_open = false;
    // Some errors, such as a full disk, can make SQLite roll back by itself. Autocommit is then on
    // again, and a ROLLBACK would fail for want of a transaction.
    if (!sqlite3_get_autocommit(m_connection->handle())
        && sqlite3_exec(m_connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
        qCWarning(lcDatabase) << "rollback: failed:" << sqlite3_errmsg(m_connection->handle());
    }
}

// A second connection to ":memory:" would see an empty database of its own, so an in-memory read
// shares the writer and its lock. On a file, BEGIN DEFERRED takes no snapshot yet; the first
// statement that reads does.
ReadTransaction::ReadTransaction(std::shared_ptr<Pool> pool) : Transaction(std::move(pool), Kind::read)
{
    if (m_pool->isInMemory()) {
        m_writerLock = m_pool->lockWriter(DatabaseError::Operation::read);
        m_connection = &m_pool->writer();
    } else {
        m_lease = m_pool->leaseReader();
        m_connection = m_lease.connection();
    }
    // On a failure the members give the connection back.
    m_connection->executeDirect("BEGIN DEFERRED", DatabaseError::Operation::read);
    // Set last: if BEGIN throws, there is no transaction to roll back.
    m_open = true;
}

ReadTransaction::~ReadTransaction()
{
    finish(false);
}

// The base sets m_pool first, then the lock is taken, and only then is the writer touched.
WriteTransaction::WriteTransaction(std::shared_ptr<Pool> pool)
    : Transaction(std::move(pool), Kind::write), m_lock(m_pool->lockWriter(DatabaseError::Operation::write))
{
    m_connection = &m_pool->writer();
    // IMMEDIATE takes the write lock now, so a write never fails half-way for a lock.
    m_connection->executeDirect("BEGIN IMMEDIATE", DatabaseError::Operation::write);
    m_open = true;
}

// The lock is a member and goes after this body, so the rollback still has the writer to itself.
WriteTransaction::~WriteTransaction()
{
    finish(false);
}

// Queries throw after a successful commit, yet the writer stays locked until this object is
// destroyed. Let it go out of scope before starting another write on the same thread.
void WriteTransaction::commit()
{
    finish(true);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE only, so read it before running another
// one.
std::int64_t WriteTransaction::changes() const
{
    return sqlite3_changes64(m_connection->handle());
}

std::int64_t WriteTransaction::lastInsertRowID() const
{
    return sqlite3_last_insert_rowid(m_connection->handle());
}

// Also false when SQLite has rolled the transaction back by itself after an error, although m_open
// is still set then.
bool WriteTransaction::isActive() const
{
    return m_open && !sqlite3_get_autocommit(m_connection->handle());
}

// ---------------------------------------------------------------------------------------
// Database

Database Database::open(const QString& path, DatabaseConfiguration configuration)
{
    if (path.isEmpty()) {
        throw DatabaseError(DatabaseError::Operation::open, SQLITE_CANTOPEN,
                            QStringLiteral("no database file was named"));
    }
    // Readers open the file later, maybe after the working folder changed, and SQLite
    // reads a relative ":memory:" or "file:" name as something other than a file (each
    // connection its own memory database): an absolute path names the one file for every
    // connection. QFileInfo would take a leading ":" for one of Qt's resources.
    const QString absolute = path.startsWith(u'/') ? path : QString(QDir::currentPath() + u'/' + path);
    return Database(std::make_shared<Pool>(absolute, false, std::move(configuration)));
}

Database Database::openInMemory(DatabaseConfiguration configuration)
{
    return Database(std::make_shared<Pool>(QString(), true, std::move(configuration)));
}

// VACUUM cannot run inside a transaction, so this takes the writer's lock without beginning one.
void Database::vacuum() const
{
    const WriterLock lock = m_pool->lockWriter(DatabaseError::Operation::compact);
    m_pool->writer().executeDirect("VACUUM", DatabaseError::Operation::compact);
}

// Only changes the threshold at which a commit checkpoints by itself; the caller is then the one
// to call checkpoint in good time.
void Database::takeOverCheckpoints() const
{
    m_pool->takeOverCheckpoints();
}

int Database::logFrames() const
{
    return m_pool->logFrames();
}

// Runs on a reader, so it does not take the writer's lock and commits can go on beside it.
// query_only does not forbid a checkpoint. PASSIVE copies what it can without waiting for others,
// so frames may be left for a later call.
void Database::checkpoint() const
{
    if (m_pool->isInMemory())
        return;
    const ReaderLease lease = m_pool->leaseReader();
    sqlite3* db = lease.connection()->handle();
    const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Busy: another connection is checkpointing already.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        throw DatabaseError(DatabaseError::Operation::write, rc, QString::fromUtf8(sqlite3_errmsg(db)));
}

// The setting belongs to the connection, so it is made on the writer, which does the commits.
// SQLite does not let it change inside a transaction, and holding the lock means no write
// transaction is open.
void Database::setCommitSync(CommitSync sync) const
{
    if (m_pool->isInMemory())
        return;
    const WriterLock lock = m_pool->lockWriter(DatabaseError::Operation::write);
    m_pool->writer().executeDirect(sync == CommitSync::full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL",
                                   DatabaseError::Operation::write);
}

// The number changes when another connection, including one in another process, has committed, but
// not for the writer's own commits. Values compare only within one connection, which is why the
// writer is always the one asked. An in-memory database has no other connection, hence the
// constant 0.
qint64 Database::dataVersion() const
{
    if (m_pool->isInMemory())
        return 0;
    static constexpr QStringView kSql = u"PRAGMA data_version";
    const WriterLock lock = m_pool->lockWriter(DatabaseError::Operation::read);
    Connection& writer = m_pool->writer();
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(writer.handle(), "PRAGMA data_version", -1, &statement, nullptr);
    if (rc != SQLITE_OK)
        writer.fail(rc, DatabaseError::Operation::read, kSql);
    rc = sqlite3_step(statement);
    const qint64 version = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    if (rc != SQLITE_ROW) {
        // fail throws, so the statement has to be finalized before it.
        sqlite3_finalize(statement);
        writer.fail(rc, DatabaseError::Operation::read, kSql);
    }
    sqlite3_finalize(statement);
    return version;
}

QString Database::path() const
{
    return m_pool->path();
}

} // namespace quillmar::database

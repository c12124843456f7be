// The keychain module (libquillmar-keychain.so): the keyring operations through QtKeychain
// and the Secret Service over the session bus.

#include "QuillmarCore/Keychain/KeychainModule.h"

#include "models/Foundation/LoadedModule.h"
#include "models/Foundation/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFuture>
#include <QPromise>
#include <QCoroFuture>
#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace quillmar::keychain {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcKeychain, QUILLMAR_LOG_CORE, "keychain")

KeychainStatus failure(KeychainCode code, QString errorText)
{
    return {static_cast<qint32>(code), std::move(errorText)};
}

template <typename Job>
Job* makeJob(const QString& service, const QString& account)
{
    auto* job = new Job(service);
    // The job deletes itself once it has finished, also when its caller has stopped waiting:
    // the Secret Service library answers into it until then.
    job->setAutoDelete(true);
    // Never keep a secret in a plain settings file when no Secret Service answers.
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// What a finished job answered; a read's data is taken before the job deletes itself.
template <typename Job>
KeychainReadResult outcome(Job& job, const char* topic)
{
    KeychainReadResult result;
    result.status.code = static_cast<qint32>(job.error());
    if (result.status.isSuccess()) {
        if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
            result.data = job.binaryData();
        return result;
    }
    result.status.errorText = job.errorString();
    if (!result.status.is(KeychainCode::entryNotFound))
        qCInfo(lcKeychain) << topic << job.service() << job.key() << "failed:" << result.status.code
                           << result.status.errorText;
    return result;
}

// The turn of the job started last, finished once that job has.
std::shared_ptr<QPromise<void>>& lastTurn()
{
    static std::shared_ptr<QPromise<void>> turn;
    return turn;
}

// A job's place in the line: its turn ends when the job finished or its caller stopped
// waiting, and a job never started is deleted with it.
template <typename Job>
class JobTurn {
public:
    explicit JobTurn(Job* job) : m_job(job), m_turn(std::make_shared<QPromise<void>>())
    {
        if (lastTurn())
            m_before = lastTurn()->future();
        m_turn->start();
        lastTurn() = m_turn;
    }
    JobTurn(const JobTurn&) = delete;
    JobTurn& operator=(const JobTurn&) = delete;
    ~JobTurn()
    {
        delete m_job;
        // Its waiter resumes from the event loop, so the next job never starts inside this
        // one's finish.
        m_turn->finish();
    }
    [[nodiscard]] const QFuture<void>& before() const { return m_before; }
    void started() { m_job = nullptr; }

private:
    Job* m_job;
    std::shared_ptr<QPromise<void>> m_turn;
    QFuture<void> m_before;
};

// Starts the job once every job before it has finished, and waits for it to finish.
// QtKeychain keeps a queue of its own, but a job that fails inside its start (no Secret
// Service answering) can leave the ones queued behind it unstarted, and their callers
// waiting for good: so only one job is ever handed to it at a time.
template <typename Job>
QCoro::Task<KeychainReadResult> run(Job* job, const char* topic)
{
    JobTurn<Job> turn(job);
    // Every Secret Service is reached over the session bus: without one no job is started,
    // since the library's attempt to launch a bus can leave a job that never finishes.
    if (!QDBusConnection::sessionBus().isConnected()) {
        KeychainReadResult result;
        result.status = failure(KeychainCode::noBackendAvailable,
                                 QStringLiteral("there is no session bus"));
        qCInfo(lcKeychain) << topic << job->service() << job->key() << "failed:" << result.status.code
                           << result.status.errorText;
        co_return result;
    }
    if (turn.before().isValid() && !turn.before().isFinished())
        co_await turn.before();
    // The answer is taken inside the job's own signal and handed over through a future: the
    // job deletes itself right after that signal, and a queued wake-up addressed to it would
    // be dropped with it whenever its deletion is handled first (a nested event loop ending
    // does that), leaving this wait, and every job queued behind it, without an end.
    auto answer = std::make_shared<QPromise<KeychainReadResult>>();
    answer->start();
    QFuture<KeychainReadResult> answered = answer->future();
    QObject::connect(
        job, &QKeychain::Job::finished, job,
        [job, answer, topic] {
            answer->addResult(outcome(*job, topic));
            answer->finish();
        },
        Qt::DirectConnection);
    // A job is expected to answer before it goes; should one ever be deleted unanswered, its
    // caller is told so instead of waiting for good.
    QObject::connect(job, &QObject::destroyed, [answer] {
        if (answer->future().isFinished())
            return;
        KeychainReadResult result;
        result.status = failure(KeychainCode::otherError, QStringLiteral("the keyring job ended without an answer"));
        answer->addResult(std::move(result));
        answer->finish();
    });
    turn.started();
    job->start();
    co_return co_await answered;
}

// Sends `message` on the session bus and waits for the answer without blocking the thread.
QCoro::Task<QDBusMessage> askSessionBus(QDBusMessage message)
{
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message));
    if (!watcher.isFinished()) {
        auto finished = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
        co_await std::move(finished);
    }
    co_return watcher.reply();
}

// The Secret Service hides the items of a locked collection and answers "no such item" for
// them. An item counts as missing only while the default collection, where the items are
// kept, is known to be unlocked; anything else (locked, no answer) means "cannot tell".
QCoro::Task<bool> defaultCollectionIsUnlocked()
{
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage readAlias = QDBusMessage::createMethodCall(secrets, QStringLiteral("/org/freedesktop/secrets"),
                                                            QStringLiteral("org.freedesktop.Secret.Service"),
                                                            QStringLiteral("ReadAlias"));
    readAlias << QStringLiteral("default");
    const QDBusMessage alias = co_await askSessionBus(readAlias);
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().size() != 1)
        co_return false;
    const QString collection = alias.arguments().at(0).value<QDBusObjectPath>().path();
    if (collection.isEmpty() || collection == u"/")
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(secrets, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage locked = co_await askSessionBus(get);
    if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().size() != 1)
        co_return false;
    const QVariant value = locked.arguments().at(0).value<QDBusVariant>().variant();
    co_return value.typeId() == QMetaType::Bool && !value.toBool();
}

} // namespace

class SecretServiceKeychain final : public KeychainModule {
public:
    QCoro::Task<KeychainReadResult> readItem(QString service, QString account) const override
    {
        KeychainReadResult result = co_await run(makeJob<QKeychain::ReadPasswordJob>(service, account), "read:");
        if (result.status.is(KeychainCode::entryNotFound) && !(co_await defaultCollectionIsUnlocked()))
            result.status = failure(KeychainCode::accessDenied,
                                    QStringLiteral("the keyring is locked or does not say whether it is"));
        co_return result;
    }

    QCoro::Task<KeychainStatus> writeItem(QString service, QString account, QByteArray data) const override
    {
        auto* job = makeJob<QKeychain::WritePasswordJob>(service, account);
        // Bytes, not text: the item then holds any data exactly, NUL bytes included.
        job->setBinaryData(data);
        co_return (co_await run(job, "write:")).status;
    }

    QCoro::Task<KeychainStatus> deleteItem(QString service, QString account) const override
    {
        co_return (co_await run(makeJob<QKeychain::DeletePasswordJob>(service, account), "delete:")).status;
    }
};

} // namespace quillmar::keychain

QUILLMAR_MODULE_ENTRY(quillmar_keychain_module, quillmar::keychain::KeychainModule,
                      quillmar::keychain::SecretServiceKeychain)

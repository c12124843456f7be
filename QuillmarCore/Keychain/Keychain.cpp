#include "QuillmarCore/Keychain/Keychain.h"

#include "models/Foundation/Logging.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <QScopedPointer>

namespace quillmar::keychain {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcKeychain, QUILLMAR_LOG_CORE, "keychain")

// A job is deleted from the event loop: its owner lets go of it while it is still inside its
// own `finished` signal. (A type of Qt's own, not of this file: it lives in coroutine frames.)
template <typename Job>
using JobPointer = QScopedPointer<Job, QScopedPointerDeleteLater>;

template <typename Job>
void prepare(Job& job, const QString& account)
{
    job.setAutoDelete(false);
    // Never keep a secret in a plain settings file when no Secret Service answers.
    job.setInsecureFallback(false);
    job.setKey(account);
}

// Starts the job and waits for it to finish.
QCoro::Task<KeychainStatus> run(QKeychain::Job* job, const char* topic)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    KeychainStatus status;
    status.code = static_cast<qint32>(job->error());
    if (!status.isSuccess()) {
        status.errorText = job->errorString();
        if (!status.is(KeychainCode::entryNotFound))
            qCInfo(lcKeychain) << topic << job->service() << job->key() << "failed:" << status.code
                               << status.errorText;
    }
    co_return status;
}

} // namespace

KeychainStatus KeychainStatus::failure(KeychainCode code, QString errorText)
{
    return {static_cast<qint32>(code), std::move(errorText)};
}

QCoro::Task<KeychainReadResult> readItem(QString service, QString account)
{
    const JobPointer<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service));
    prepare(*job, account);
    KeychainReadResult result;
    result.status = co_await run(job.get(), "read:");
    if (result.status.isSuccess())
        result.data = job->binaryData();
    co_return result;
}

QCoro::Task<bool> containsItem(QString service, QString account)
{
    const KeychainReadResult result = co_await readItem(std::move(service), std::move(account));
    co_return result.status.isSuccess();
}

QCoro::Task<KeychainStatus> writeItem(QString service, QString account, QByteArray data)
{
    const JobPointer<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service));
    prepare(*job, account);
    // Bytes, not text: the item then holds any data exactly, NUL bytes included.
    job->setBinaryData(data);
    co_return co_await run(job.get(), "write:");
}

QCoro::Task<KeychainStatus> deleteItem(QString service, QString account)
{
    const JobPointer<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service));
    prepare(*job, account);
    co_return co_await run(job.get(), "delete:");
}

} // namespace quillmar::keychain

/*
 * Resolves host names through getaddrinfo without blocking the calling thread.
 * HostResolver::resolve only forwards to the held function; for the live resolver that is
 * resolveOnPool, which runs lookUp on a pool thread and awaits its future. A failed lookup travels
 * back as an empty optional and becomes a SkillPackError in the awaiting coroutine.
 */
#include "QuillmarCore/SkillPackGit/HostResolver.h"

#include "models/Coding/Text.h"
#include "models/Skills/SkillPack.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstring>
#include <optional>

namespace quillmar::skillpackgit {

namespace {

// Blocks in the system resolver. None when the lookup fails or finds nothing; an answer that
// cannot be written as numeric text is skipped.
std::optional<QStringList> lookUp(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found) {
        if (found)
            freeaddrinfo(found);
        return std::nullopt;
    }
    QStringList addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[1025] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.append(text::fromUtf8Lossy(QByteArrayView(text, qsizetype(std::strlen(text)))));
    }
    freeaddrinfo(found);
    return addresses;
}

QCoro::Task<QStringList> resolveOnPool(std::shared_ptr<QThreadPool> pool, QString host)
{
    // QPromise can't be copied, so a shared pointer lets the worker's closure hold it. The closure
    // owns what it uses, the UTF-8 name included, so the lookup can finish even when the awaiting
    // coroutine is gone.
    auto promise = std::make_shared<QPromise<std::optional<QStringList>>>();
    promise->start();
    QFuture<std::optional<QStringList>> answer = promise->future();
    pool->start([promise, name = host.toUtf8()] {
        promise->addResult(lookUp(name));
        promise->finish();
    });
    const std::optional<QStringList> addresses = co_await answer;
    if (!addresses)
        throw SkillPackError::plain(SkillPackErrorCode::hostUnresolvable);
    co_return *addresses;
}

} // namespace

HostResolver::HostResolver(ResolveFunction resolve)
    : m_resolve(std::make_shared<const ResolveFunction>(std::move(resolve)))
{
}

QCoro::Task<QStringList> HostResolver::resolve(QString host) const
{
    // Kept in the frame: the function outlives this resolver if the caller drops it.
    const std::shared_ptr<const ResolveFunction> function = m_resolve;
    co_return co_await (*function)(std::move(host));
}

const HostResolver& HostResolver::live()
{
    static const HostResolver resolver = [] {
        auto pool = std::make_shared<QThreadPool>();
        pool->setObjectName(QStringLiteral("host-resolver"));
        // The closure is no coroutine itself: resolveOnPool takes the pool by value, so each
        // lookup's frame holds its own share of it.
        return HostResolver([pool](QString host) { return resolveOnPool(pool, std::move(host)); });
    }();
    return resolver;
}

} // namespace quillmar::skillpackgit

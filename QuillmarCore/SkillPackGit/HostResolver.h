#pragma once
// Turns a host name into its numeric addresses for the repository address checks. A
// `HostResolver` is a value holding its resolve function (tests give scripted ones); copies
// share it. `HostResolver::live` is the system resolver: getaddrinfo (any family, stream
// sockets) on a thread the resolver holds, each answer as numeric text in the system's order,
// repeats kept; no answer, or a failed lookup, throws `SkillPackError` `hostUnresolvable`.
//
// Threads: `resolve` may be called from any thread that runs a Qt event loop; the caller
// resumes on its own thread and never blocks. A lookup has no time limit of its own, and
// cancelling the caller does not abandon it.

#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <functional>
#include <memory>

namespace quillmar::skillpackgit {

class HostResolver {
public:
    using ResolveFunction = std::function<QCoro::Task<QStringList>(QString host)>;

    explicit HostResolver(ResolveFunction resolve);

    [[nodiscard]] QCoro::Task<QStringList> resolve(QString host) const;

    // The system resolver, made once.
    [[nodiscard]] static const HostResolver& live();

private:
    std::shared_ptr<const ResolveFunction> m_resolve;
};

} // namespace quillmar::skillpackgit

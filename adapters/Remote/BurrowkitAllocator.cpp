#include "adapters/Remote/BurrowkitAllocator.h"

#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Remote/RemoteCommand.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QJsonObject>


namespace quillmar::remote {

namespace {

struct BurrowkitFailureList {
    QList<QStringView> texts;
    WorkspaceAllocatorErrorCode code;
};

// Tested in this order; the first list with a member in the detail decides.
const QList<BurrowkitFailureList>& burrowkitFailureLists()
{
    static const QList<BurrowkitFailureList> lists{
        {{u"fetch failed", u"unable to access", u"could not resolve host", u"couldn't connect"},
         WorkspaceAllocatorErrorCode::repositoryUnreachable},
        {{u"no available", u"pool is full", u"exhaust"}, WorkspaceAllocatorErrorCode::poolExhausted},
        {{u"state file", u"recovered", u"verify"}, WorkspaceAllocatorErrorCode::poolNeedsAttention},
        {{u"not found", u"no such file", u"command not"}, WorkspaceAllocatorErrorCode::allocatorUnavailable},
    };
    return lists;
}

} // namespace

BurrowkitAllocator::BurrowkitAllocator(RemoteHost host, QString binaryPath, process::CommandRunner runner,
                                       QString sshPath, double timeout)
    : m_host(std::move(host)), m_binaryPath(std::move(binaryPath)), m_runner(std::move(runner)),
      m_sshPath(std::move(sshPath)), m_timeout(timeout)
{
}

QString BurrowkitAllocator::leaseCommand(const QString& repo, const QString& holder) const
{
    return QStringLiteral("cd ") + shellQuote(repo) + QStringLiteral(" && ")
           + QStringList{shellQuote(m_binaryPath), QStringLiteral("get"), QStringLiteral("--lease"),
                         QStringLiteral("--lease-holder"), shellQuote(holder), QStringLiteral("--json")}
                 .join(u' ');
}

QString BurrowkitAllocator::returnCommand(const WorkspaceClaim& claim) const
{
    return QStringList{shellQuote(m_binaryPath),      QStringLiteral("return"),  QStringLiteral("--force"),
                       QStringLiteral("--if-lease-id"), shellQuote(claim.leaseID), QStringLiteral("--if-lease-holder"),
                       shellQuote(claim.holder),      shellQuote(claim.path)}
        .join(u' ');
}

QString BurrowkitAllocator::gitCommonDirCommand(const QString& path)
{
    return QStringList{QStringLiteral("git"), QStringLiteral("-C"), shellQuote(path), QStringLiteral("rev-parse"),
                       QStringLiteral("--path-format=absolute"), QStringLiteral("--git-common-dir")}
        .join(u' ');
}

std::optional<BurrowkitAllocator::LeaseResponse> BurrowkitAllocator::parseLeaseResponse(const QString& output)
{
    const QStringList lines = remote::nonEmptyLines(output);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (text::trimmedSpacesAndTabs(*line).isEmpty())
            continue;
        QJsonValue json;
        try {
            json = parseJson(line->toUtf8());
        } catch (const DecodingError&) {
            return std::nullopt;
        }
        const QJsonObject object = json.toObject();
        const QJsonValue path = object.value(u"path");
        const QJsonValue leaseID = object.value(u"lease_id");
        if (!json.isObject() || !path.isString() || !leaseID.isString())
            return std::nullopt;
        return LeaseResponse{path.toString(), leaseID.toString()};
    }
    return std::nullopt;
}

WorkspaceAllocatorErrorCode BurrowkitAllocator::classifyFailure(const QString& detail)
{
    const QString lowered = text::lowercased(detail);
    for (const BurrowkitFailureList& list : burrowkitFailureLists()) {
        for (const QStringView member : list.texts) {
            if (lowered.contains(member))
                return list.code;
        }
    }
    return WorkspaceAllocatorErrorCode::allocatorUnavailable;
}

bool BurrowkitAllocator::isLeaseMismatch(const QString& detail)
{
    const QString lowered = text::lowercased(detail);
    if (!lowered.contains(u"lease"))
        return false;
    for (const QStringView word : {u"mismatch", u"does not match", u"no longer", u"held by"}) {
        if (lowered.contains(word))
            return true;
    }
    return false;
}

QCoro::Task<process::CommandResult> BurrowkitAllocator::run(QString line) const
{
    const QStringList words{std::move(line)};
    co_return co_await runRemote(m_host, m_sshPath, m_runner, SshOptionSet::brief, QStringList(), words, m_timeout);
}

QCoro::Task<WorkspaceClaim> BurrowkitAllocator::claim(QString repo, QString holder) const
{
    const process::CommandResult leased = co_await run(leaseCommand(repo, holder));
    const QString detail = corrandel::commandFailureDetail(leased.stdout, leased.stderr);
    if (leased.exitCode != 0)
        throw WorkspaceAllocatorError::make(classifyFailure(detail), detail);
    const std::optional<LeaseResponse> answer = parseLeaseResponse(leased.stdout);
    // The path is the host's word: only an absolute folder is ever used as a tree.
    if (!answer || !answer->path.startsWith(u'/'))
        throw WorkspaceAllocatorError::unreadableResponse(detail);

    std::optional<QString> commonDir;
    try {
        const process::CommandResult asked = co_await run(gitCommonDirCommand(answer->path));
        if (asked.exitCode == 0)
            commonDir = asked.stdout;
    } catch (const std::exception&) {
        // An old git, a refused host or a runner failure only leaves the folder unknown.
    }
    co_return WorkspaceClaim{answer->path, answer->leaseID, holder,
                             WorkspaceClaim::externalGitCommonDir(commonDir, answer->path)};
}

QCoro::Task<void> BurrowkitAllocator::release(WorkspaceClaim claim) const
{
    const process::CommandResult returned = co_await run(returnCommand(claim));
    if (returned.exitCode == 0)
        co_return;
    const QString detail = corrandel::commandFailureDetail(returned.stdout, returned.stderr);
    if (isLeaseMismatch(detail))
        throw WorkspaceAllocatorError::claimSuperseded(claim.leaseID);
    throw WorkspaceAllocatorError::allocatorUnavailable(detail);
}

} // namespace quillmar::remote

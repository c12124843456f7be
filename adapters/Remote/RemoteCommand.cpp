#include "adapters/Remote/RemoteCommand.h"

#include "models/Coding/Text.h"

namespace quillmar::remote {

namespace {

void appendOptionPairs(QStringList& arguments, SshOptionSet set, const RemoteHost& host)
{
    for (const QString& option : sshOptions(set)) {
        arguments << QStringLiteral("-o") << option;
    }
    // Unhashed, so that a recycled address's line can be found and removed.
    if (!host.knownHostsFile.isEmpty())
        arguments << QStringLiteral("-o") << u"UserKnownHostsFile=" + host.knownHostsFile << QStringLiteral("-o")
                  << QStringLiteral("HashKnownHosts=no");
}

} // namespace

QString shellQuote(const QString& text)
{
    return text::shellSingleQuoted(text);
}

QStringList nonEmptyLines(const QString& text)
{
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        if (text::isLineBreak(c)) {
            if (!line.isEmpty())
                lines << line;
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

QStringList outputLines(const QString& output)
{
    QStringList lines = nonEmptyLines(output);
    for (QString& line : lines)
        line = text::trimmedSpacesAndTabs(line);
    return lines;
}

QStringList sshOptions(SshOptionSet set)
{
    if (set == SshOptionSet::standard)
        return {QStringLiteral("BatchMode=yes"), QStringLiteral("StrictHostKeyChecking=accept-new"),
                QStringLiteral("ServerAliveInterval=20"), QStringLiteral("ServerAliveCountMax=3"),
                QStringLiteral("ConnectTimeout=15")};
    return {QStringLiteral("BatchMode=yes"), QStringLiteral("StrictHostKeyChecking=accept-new"),
            QStringLiteral("ConnectTimeout=15")};
}

QStringList sshArguments(const RemoteHost& host, SshOptionSet set, const QStringList& extra, const QStringList& words)
{
    QStringList arguments{QStringLiteral("-i"), host.identityFile, QStringLiteral("-p"), QString::number(host.port)};
    appendOptionPairs(arguments, set, host);
    arguments += extra;
    // Nothing after "--" can be read as an ssh option.
    arguments << QStringLiteral("--") << host.target();
    arguments += words;
    return arguments;
}

QStringList scpArguments(const RemoteHost& host, const QString& localPath, const QString& remotePath)
{
    QStringList arguments{QStringLiteral("-i"), host.identityFile, QStringLiteral("-P"), QString::number(host.port)};
    appendOptionPairs(arguments, SshOptionSet::brief, host);
    arguments << QStringLiteral("--") << localPath << host.target() + u':' + remotePath;
    return arguments;
}

QCoro::Task<process::CommandResult> runRemote(RemoteHost host, QString sshPath, process::CommandRunner runner,
                                              SshOptionSet set, QStringList extra, QStringList words, double timeout)
{
    host.validate();
    const QStringList arguments = sshArguments(host, set, extra, words);
    co_return co_await runner.run(sshPath, arguments, timeout);
}

QString shownDetail(const QString& outsideText)
{
    QString shown;
    shown.reserve(qMin(outsideText.size(), kShownDetailLength));
    for (const QChar c : outsideText) {
        // A line break between two lines of ssh's text keeps the words apart.
        if (text::isLineBreak(c))
            shown += u' ';
        else if (!text::isControl(c))
            shown += c;
    }
    return text::prefixCharacters(shown, kShownDetailLength);
}

} // namespace quillmar::remote

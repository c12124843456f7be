/*
 * Builds the tables of command-line arguments that drive each container engine, and turns the text
 * of inspect and list commands into states and entries. The field defaults of ContainerCommands
 * form the Apple Container table; the Docker table overrides some of them, and the Podman table
 * starts as a copy of Docker's, so a change to one reaches the tables built on it. forEngine picks
 * a table, whose function fields lead back to the parsers here. List arguments and list parser
 * work as a pair and have to change together.
 */
#include "adapters/Sandbox/ContainerCommands.h"

#include "QuillmarCore/Process/ContainerPrivileges.h"

namespace quillmar::sandbox {

namespace {

QStringList nonEmptyLines(const QString& text)
{
    // Dropping empty parts also removes the one after a final line break, so empty output gives no
    // lines.
    return text.split(u'\n', Qt::SkipEmptyParts);
}

bool holdsLineBreakOrNul(QStringView text)
{
    return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(u'\0'));
}

// Nothing is escaped here, so the labels must already satisfy areValidLabels. The key app with the
// value web gives "--filter label=app=web"; no labels give no arguments.
QStringList dockerLabelFilter(const ContainerLabels& labels)
{
    QStringList arguments;
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        arguments << QStringLiteral("--filter") << u"label=" + it.key() + u'=' + it.value();
    return arguments;
}

// A state column of the Docker table in the words of the Apple Container table. Podman,
// driven through this table, prints its status text here ("Up 5 minutes", "Exited (0) 2
// minutes ago", "Created", "Initialized") where Docker prints the state's name; Docker's own
// states never begin with "up ". Nothing runs in a box that exited, died or was never
// started: stopped. A box on its way (paused, stopping, restarting, being removed, or a state
// not known here) keeps its own lower-cased name.
QString dockerListState(const QString& column)
{
    const QString state = column.toLower();
    // The space is part of the test: "Up 5 minutes" matches, but another word that merely begins
    // with "up" does not.
    if (state == u"running" || state.startsWith(u"up "))
        return QStringLiteral("running");
    // Cuts "exited (0) 2 minutes ago" to "exited", so the comparison below is with a whole word.
    const QString word = state.section(u' ', 0, 0);
    for (const char16_t* stopped : {u"exited", u"stopped", u"dead", u"created", u"configured", u"initialized"}) {
        if (word == QStringView(stopped))
            return QStringLiteral("stopped");
    }
    return state;
}

} // namespace

ContainerCommands ContainerCommands::appleContainer()
{
    // Initialised once, even when threads race for the first call. Returning by value lets a
    // caller override fields without touching the shared table.
    static const ContainerCommands table;
    return table;
}

ContainerCommands ContainerCommands::docker()
{
    static const ContainerCommands table = [] {
        ContainerCommands commands;
        // parseDockerList relies on this column order and on the tabs between the columns.
        commands.listArgs = {QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--no-trunc"),
                             QStringLiteral("--format"), QStringLiteral("{{.Names}}\t{{.Image}}\t{{.State}}")};
        commands.parseWorkerList = &ContainerCommands::parseDockerList;
        // With -f a running container is killed and removed in one step, so no stop has to come
        // first.
        commands.deleteArgs = [](const QString& name) {
            return QStringList{QStringLiteral("rm"), QStringLiteral("-f"), name};
        };
        commands.labelFilterArgs = &dockerLabelFilter;
        commands.publishFlag = QStringLiteral("--publish");
        commands.ulimitFlag = QStringLiteral("--ulimit");
        commands.boxNetworkFlags = {QStringLiteral("--add-host"), QStringLiteral("host.docker.internal:host-gateway")};
        commands.offlineBuildFlags = {QStringLiteral("--network"), QStringLiteral("none")};
        commands.noNetworkFlags = {QStringLiteral("--network"), QStringLiteral("none")};
        commands.privilegeFlags = process::container_privileges::runFlags();
        commands.confinesBoxPorts = true;
        commands.joinsNetworkWhenConfined = true;
        commands.buildsInHolder = true;
        return commands;
    }();
    return table;
}

ContainerCommands ContainerCommands::podman()
{
    static const ContainerCommands table = [] {
        // Whatever is not set below stays as in Docker's table, such as the list format and its
        // parser, the label filter and the run privileges.
        ContainerCommands commands = docker();
        commands.boxNetworkFlags = {QStringLiteral("--network"),
                                    QStringLiteral("slirp4netns:allow_host_loopback=true,enable_ipv6=false,outbound_addr=127.0.0.1"),
                                    QStringLiteral("--dns"),
                                    QStringLiteral("none"),
                                    QStringLiteral("--add-host"),
                                    QStringLiteral("host.docker.internal:10.0.2.2")};
        commands.confinesBoxPorts = true;
        commands.joinsNetworkWhenConfined = false;
        commands.buildsInHolder = false;
        commands.buildsInBoxNamespace = true;
        // The same address that host.docker.internal is mapped to in boxNetworkFlags; the two must
        // agree.
        commands.boxHostAddress = QStringLiteral("10.0.2.2");
        commands.pidFileFlag = QStringLiteral("--pidfile");
        commands.gatesBoxCommand = true;
        commands.buildPrivilegeFlags = process::container_privileges::buildFlags();
        return commands;
    }();
    return table;
}

ContainerCommands ContainerCommands::forEngine(std::optional<ContainerEngine> engine,
                                               const std::optional<QString>& program)
{
    // An empty optional equals neither value, so a missing engine falls through to the fallback.
    // The program name counts only inside this branch.
    if (engine == ContainerEngine::docker || engine == ContainerEngine::colima) {
        return program && container_engine::isPodmanProgram(*program) ? podman() : docker();
    }
    // No engine at all gets its own, identical copy of the Apple Container table.
    static const ContainerCommands fallback;
    return engine ? appleContainer() : fallback;
}

bool ContainerCommands::areValidLabels(const ContainerLabels& labels)
{
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        // The key a=b with the value c would be written a=b=c and read as key a, value b=c. A
        // value may hold "=", since the first one ends the key.
        if (it.key().contains(u'=') || holdsLineBreakOrNul(it.key()) || holdsLineBreakOrNul(it.value()))
            return false;
    }
    return true;
}

ContainerLifecycleState ContainerCommands::parseInspectState(const process::CommandResult& result)
{
    if (result.exitCode != 0)
        return ContainerLifecycleState::absent;
    // The space keeps the last word of one stream from merging with the first of the other.
    const QString text = (result.stdout + u' ' + result.stderr).toLower();
    static const char16_t* const stoppedMarkers[] = {
        u"\"running\": false",  u"\"running\":false",  u"\"status\": \"exited\"",
        u"\"status\":\"exited\"", u"\"status\": \"stopped\"", u"\"status\":\"stopped\"",
    };
    // These markers have to be tried before the plain words: "running": false also contains
    // "running" and would otherwise count as running.
    for (const char16_t* marker : stoppedMarkers) {
        if (text.contains(QStringView(marker)))
            return ContainerLifecycleState::stopped;
    }
    if (text.contains(u"running"))
        return ContainerLifecycleState::running;
    if (text.contains(u"stopped") || text.contains(u"exited"))
        return ContainerLifecycleState::stopped;
    return ContainerLifecycleState::unknown;
}

QList<ContainerListEntry> ContainerCommands::parseContainerList(const process::CommandResult& result,
                                                                const QString& imagePrefix)
{
    QList<ContainerListEntry> entries;
    const QStringList lines = nonEmptyLines(result.stdout);
    // Starts at 1 to skip the header. Blank lines are already gone, so the header is at index 0,
    // and empty output never enters the loop.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList columns = lines[i].split(u' ', Qt::SkipEmptyParts);
        // Runs of spaces count as one separator, so an empty cell would shift later columns left.
        // The size test guards the read of columns[4].
        if (columns.size() > 4 && columns[1].startsWith(imagePrefix))
            entries.append({columns[0], columns[4].toLower()});
    }
    return entries;
}

QList<ContainerListEntry> ContainerCommands::parseDockerList(const process::CommandResult& result,
                                                             const QString& imagePrefix)
{
    QList<ContainerListEntry> entries;
    for (const QString& line : nonEmptyLines(result.stdout)) {
        const QStringList columns = line.split(u'\t');
        // A line of more columns holds a tab in a name or an image: its first column would be
        // only part of a name, perhaps another container's.
        if (columns.size() != 3 || !columns[1].startsWith(imagePrefix))
            continue;
        entries.append({columns[0], dockerListState(columns[2])});
    }
    return entries;
}

} // namespace quillmar::sandbox

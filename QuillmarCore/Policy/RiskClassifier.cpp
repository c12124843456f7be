#include "QuillmarCore/Policy/RiskClassifier.h"

#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/CommandWrappers.h"
#include "QuillmarCore/Policy/ShellCharacters.h"
#include "QuillmarCore/Policy/ShellSegmenter.h"
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cstdint>

namespace quillmar::policy {

namespace {

template <std::size_t N>
bool rcIn(const std::array<QStringView, N>& set, QStringView word)
{
    for (QStringView entry : set)
        if (entry == word)
            return true;
    return false;
}

constexpr std::array<QStringView, 16> kRcReadOnlyCommands = {
    u"cat", u"ls", u"head", u"tail", u"less", u"more", u"wc", u"grep",
    u"find", u"pwd", u"echo", u"stat", u"file", u"tree", u"which", u"type"};
constexpr std::array<QStringView, 20> kRcReadOnlySystemCommands = {
    u"system_profiler", u"sw_vers", u"vm_stat", u"memory_pressure", u"uptime", u"df", u"du",
    u"ps", u"top", u"netstat", u"ioreg", u"uname", u"hostname", u"whoami", u"id", u"date",
    u"lsof", u"dig", u"nslookup", u"host"};

struct RcCommandWords {
    QStringView command;
    std::span<const QStringView> words;
};

constexpr std::array<QStringView, 1> kRcPmset = {u"-g"};
constexpr std::array<QStringView, 2> kRcDiskutil = {u"info", u"list"};
constexpr std::array<QStringView, 12> kRcTmutil = {
    u"status", u"latestbackup", u"listbackups", u"destinationinfo", u"listlocalsnapshots",
    u"listlocalsnapshotdates", u"calculatedrift", u"compare", u"uniquesize", u"machinedirectory",
    u"isexcluded", u"version"};
constexpr std::array<QStringView, 4> kRcScutil = {u"--dns", u"--proxy", u"--get", u"--nc"};
constexpr std::array<QStringView, 7> kRcIpconfig = {
    u"getsummary", u"getifaddr", u"getpacket", u"getoption", u"getv6packet", u"getiflist", u"waitall"};
constexpr std::array<QStringView, 6> kRcFdesetup = {
    u"status", u"list", u"haspersonalrecoverykey", u"hasinstitutionalrecoverykey", u"supportsauthrestart",
    u"isactive"};
constexpr std::array<QStringView, 2> kRcSpctl = {u"--status", u"--assess"};
constexpr std::array<QStringView, 1> kRcCsrutil = {u"status"};
constexpr std::array<QStringView, 1> kRcSfltool = {u"dumpbtm"};
constexpr std::array<QStringView, 7> kRcSecurity = {
    u"find-certificate", u"find-identity", u"list-keychains", u"default-keychain", u"login-keychain",
    u"dump-trust-settings", u"verify-cert"};
constexpr std::array<QStringView, 4> kRcXcodebuild = {u"-version", u"-showsdks", u"-list", u"-showbuildsettings"};
constexpr std::array<QStringView, 12> kRcBrew = {
    u"outdated", u"list", u"ls", u"info", u"doctor", u"config", u"--version", u"-v", u"deps", u"uses",
    u"search", u"leaves"};
constexpr std::array<QStringView, 3> kRcSoftwareupdate = {u"-l", u"--list", u"--history"};
constexpr std::array<QStringView, 5> kRcMas = {u"outdated", u"list", u"version", u"info", u"search"};
constexpr std::array<QStringView, 3> kRcBrctl = {u"status", u"log", u"quota"};
constexpr std::array<QStringView, 6> kRcOllama = {u"list", u"ls", u"ps", u"show", u"--version", u"-v"};
constexpr std::array<QStringView, 5> kRcLaunchctl = {u"list", u"print", u"blame", u"hostinfo", u"version"};
constexpr std::array<QStringView, 4> kRcDefaults = {u"read", u"domains", u"find", u"export"};
constexpr std::array<QStringView, 2> kRcLog = {u"show", u"stats"};

constexpr std::array<RcCommandWords, 19> kRcReadOnlySubcommands = {{
    {u"pmset", kRcPmset},
    {u"diskutil", kRcDiskutil},
    {u"tmutil", kRcTmutil},
    {u"scutil", kRcScutil},
    {u"ipconfig", kRcIpconfig},
    {u"fdesetup", kRcFdesetup},
    {u"spctl", kRcSpctl},
    {u"csrutil", kRcCsrutil},
    {u"sfltool", kRcSfltool},
    {u"security", kRcSecurity},
    {u"xcodebuild", kRcXcodebuild},
    {u"brew", kRcBrew},
    {u"softwareupdate", kRcSoftwareupdate},
    {u"mas", kRcMas},
    {u"brctl", kRcBrctl},
    {u"ollama", kRcOllama},
    {u"launchctl", kRcLaunchctl},
    {u"defaults", kRcDefaults},
    {u"log", kRcLog},
}};

constexpr std::array<QStringView, 1> kRcSysctlMutating = {u"-w"};
constexpr std::array<QStringView, 13> kRcIfconfigMutating = {
    u"up", u"down", u"inet", u"inet6", u"ether", u"mtu", u"add", u"delete", u"remove", u"create",
    u"destroy", u"alias", u"-alias"};
constexpr std::array<QStringView, 5> kRcScutilMutating = {u"start", u"stop", u"--set", u"--create", u"--remove"};
constexpr std::array<QStringView, 20> kRcXcrunMutating = {
    u"delete", u"erase", u"create", u"boot", u"shutdown", u"install", u"uninstall", u"addmedia", u"clone",
    u"upgrade", u"rename", u"spawn", u"launch", u"terminate", u"push", u"openurl", u"pair", u"unpair",
    u"keychain", u"privacy"};

constexpr std::array<RcCommandWords, 4> kRcMutatingArguments = {{
    {u"sysctl", kRcSysctlMutating},
    {u"ifconfig", kRcIfconfigMutating},
    {u"scutil", kRcScutilMutating},
    {u"xcrun", kRcXcrunMutating},
}};

constexpr std::array<QStringView, 5> kRcDestructiveTools = {u"mkfs", u"fdisk", u"dd", u"shred", u"rmdir"};
constexpr std::array<QStringView, 11> kRcNetworkTools = {
    u"curl", u"wget", u"ssh", u"scp", u"sftp", u"nc", u"netcat", u"telnet", u"rsync", u"ftp", u"networkquality"};
constexpr std::array<QStringView, 5> kRcGitNetworkWords = {u"push", u"pull", u"fetch", u"clone", u"remote"};
// Package managers and the subcommands that install with them (the first word that is no
// option); "uv pip install" and "conda env create" take two words.
struct RcInstaller {
    QStringView manager;
    std::span<const QStringView> subcommands;
};
constexpr std::array<QStringView, 4> kRcUvInstall = {u"add", u"sync", u"install", u"pip"};
constexpr std::array<QStringView, 2> kRcAddOrInstall = {u"install", u"add"};
constexpr std::array<QStringView, 1> kRcInstallOnly = {u"install"};
constexpr std::array<QStringView, 2> kRcCondaInstall = {u"install", u"env"};
constexpr std::array<RcInstaller, 17> kRcInstallers = {{
    {u"pip", kRcInstallOnly},
    {u"pip3", kRcInstallOnly},
    {u"uv", kRcUvInstall},
    {u"poetry", kRcAddOrInstall},
    {u"pdm", kRcAddOrInstall},
    {u"pipenv", kRcInstallOnly},
    {u"conda", kRcCondaInstall},
    {u"mamba", kRcInstallOnly},
    {u"apt", kRcAddOrInstall},
    {u"apt-get", kRcAddOrInstall},
    {u"yum", kRcAddOrInstall},
    {u"dnf", kRcAddOrInstall},
    {u"apk", kRcAddOrInstall},
    {u"brew", kRcAddOrInstall},
    {u"npm", kRcAddOrInstall},
    {u"yarn", kRcAddOrInstall},
    {u"pnpm", kRcAddOrInstall},
}};

// Name-lookup and other network tools: whatever they are given reaches the network.
constexpr std::array<QStringView, 10> kRcLookupTools = {
    u"host", u"dig", u"nslookup", u"ping", u"ping6", u"whois", u"traceroute", u"tracepath", u"drill", u"mtr"};
// Their options that read a file (dig's batch and key files).
constexpr std::array<QStringView, 2> kRcLookupFileOptions = {u"-f", u"-k"};

// git's options before its subcommand that take a value.
constexpr std::array<QStringView, 7> kRcGitValued = {u"-c", u"-C", u"--git-dir", u"--work-tree", u"--namespace",
                                                     u"--config-env", u"--super-prefix"};
// "git remote" subcommands that change the repository's configuration.
constexpr std::array<QStringView, 5> kRcGitRemoteWrites = {u"add", u"set-url", u"rename", u"remove", u"rm"};

// Options of test runners (and the build tools that hand options on to them) that delete or
// write the directory or file they name: outside the working folder they are no test's
// business.
constexpr std::array<QStringView, 28> kRcTestWritingOptions = {
    u"--basetemp", u"--junitxml", u"--junit-xml", u"--result-log", u"--resultlog", u"--report-log",
    u"--log-file", u"--cov-report", u"--html", u"--debug", u"--outputfile", u"--coveragedirectory",
    u"--cachedirectory", u"--target-dir", u"--artifact-dir", u"-o", u"-coverprofile", u"-cpuprofile",
    u"-memprofile", u"-blockprofile", u"-mutexprofile", u"-trace", u"-outputdir", u"--output-log",
    u"--output-junit", u"--workdir", u"--log-junit", u"--results-directory"};
constexpr std::array<QStringView, 17> kRcTestTools = {
    u"pytest", u"py.test", u"jest", u"vitest", u"mocha", u"rspec", u"tox", u"ctest", u"phpunit", u"npm",
    u"pnpm", u"yarn", u"bun", u"cargo", u"go", u"dotnet", u"python"};

// Output targets that keep nothing: writing there changes no file.
constexpr std::array<QStringView, 6> kRcHarmlessTargets = {
    u"/dev/null", u"/dev/stdout", u"/dev/stderr", u"/dev/tty", u"/dev/fd/1", u"/dev/fd/2"};

// Options of read-only commands that write a file named in the command.
constexpr std::array<QStringView, 4> kRcFindWritingActions = {u"-fprint", u"-fprint0", u"-fprintf", u"-fls"};

// Commands that write by an option of their own (besides the test tools).
constexpr std::array<QStringView, 7> kRcOptionWriters = {u"tee", u"find", u"tree", u"less", u"git", u"file", u"defaults"};

bool rcIsPython(QStringView name)
{
    return name == u"python" || name == u"python3" || (name.startsWith(u"python3.") && name.size() > 8);
}

// What the checks below look for among a command's words, each word looked up once.
enum RcKind : unsigned {
    kRcKindRm = 1u << 0,
    kRcKindDestructiveTool = 1u << 1,
    kRcKindChmod = 1u << 2,
    kRcKindFind = 1u << 3,
    kRcKindDelete = 1u << 4,
    kRcKindNetworkTool = 1u << 5,
    kRcKindLookupTool = 1u << 6,
    kRcKindGit = 1u << 7,
    kRcKindGitNetwork = 1u << 8,
    kRcKindInstaller = 1u << 9,
    kRcKindOptionWriter = 1u << 10,
    kRcKindTestTool = 1u << 11,
    kRcKindReadOnly = 1u << 12,
    // A command `isReadOnlySystemCommand` may find read-only.
    kRcKindSystem = 1u << 13,
};

const QHash<QStringView, unsigned>& rcKindTable()
{
    static const QHash<QStringView, unsigned> table = [] {
        QHash<QStringView, unsigned> out;
        const auto add = [&](std::span<const QStringView> words, unsigned kind) {
            for (QStringView word : words)
                out[word] |= kind;
        };
        constexpr std::array<QStringView, 1> rm = {u"rm"};
        constexpr std::array<QStringView, 2> chmod = {u"chmod", u"chown"};
        constexpr std::array<QStringView, 1> find = {u"find"};
        constexpr std::array<QStringView, 1> remove = {u"-delete"};
        constexpr std::array<QStringView, 1> git = {u"git"};
        add(rm, kRcKindRm);
        add(kRcDestructiveTools, kRcKindDestructiveTool);
        add(chmod, kRcKindChmod);
        add(find, kRcKindFind);
        add(remove, kRcKindDelete);
        add(kRcNetworkTools, kRcKindNetworkTool);
        add(kRcLookupTools, kRcKindLookupTool);
        add(git, kRcKindGit);
        add(kRcGitNetworkWords, kRcKindGitNetwork);
        for (const RcInstaller& installer : kRcInstallers)
            out[installer.manager] |= kRcKindInstaller;
        add(kRcOptionWriters, kRcKindOptionWriter);
        add(kRcTestTools, kRcKindTestTool);
        add(kRcReadOnlyCommands, kRcKindReadOnly);
        constexpr std::array<QStringView, 4> system = {u"sysctl", u"ifconfig", u"xcrun", u"socketfilterfw"};
        add(system, kRcKindSystem);
        add(kRcReadOnlySystemCommands, kRcKindSystem);
        for (const RcCommandWords& row : kRcMutatingArguments)
            out[row.command] |= kRcKindSystem;
        for (const RcCommandWords& row : kRcReadOnlySubcommands)
            out[row.command] |= kRcKindSystem;
        return out;
    }();
    return table;
}

// The kinds of a command's words: as they are, by their base names, and up to their first "."
// ("mkfs.ext4"); whether a base name is python's; and what the phrase checks need: a word
// holding a ">" or a ":", one ending in "git", one ending in "pip" or "pip3".
struct RcWordKinds {
    unsigned words = 0;
    unsigned bases = 0;
    unsigned dotted = 0;
    bool python = false;
    bool greater = false;
    bool colon = false;
    bool gitEnd = false;
    bool pipEnd = false;
};

// The kinds of a word in `rcKindTable`: none for a word no name there could be (longer than
// the longest, or begun with a character none begins with), without a look-up.
unsigned rcKindOf(QStringView word)
{
    struct Reach {
        qsizetype longest = 0;
        std::uint64_t first[2] = {0, 0};
    };
    static const Reach reach = [] {
        Reach out;
        for (auto it = rcKindTable().cbegin(); it != rcKindTable().cend(); ++it) {
            const QStringView key = it.key();
            out.longest = std::max(out.longest, key.size());
            if (!key.isEmpty() && key[0].unicode() < 128)
                out.first[key[0].unicode() >> 6] |= std::uint64_t(1) << (key[0].unicode() & 63);
            else
                out.first[0] = out.first[1] = ~std::uint64_t(0);
        }
        return out;
    }();
    if (word.size() > reach.longest)
        return 0;
    if (!word.isEmpty() && word[0].unicode() < 128
        && !(reach.first[word[0].unicode() >> 6] & (std::uint64_t(1) << (word[0].unicode() & 63))))
        return 0;
    return rcKindTable().value(word, 0);
}

bool rcEndsWith(QStringView word, QStringView tail)
{
    return word.size() >= tail.size() && std::equal(tail.begin(), tail.end(), word.end() - tail.size());
}

RcWordKinds rcKindsOf(const QStringList& words)
{
    RcWordKinds kinds;
    for (const QString& word : words) {
        const unsigned own = rcKindOf(word);
        kinds.words |= own;
        const QStringView base = CommandWrappers::baseNameView(word);
        kinds.bases |= base.size() == word.size() ? own : rcKindOf(base);
        qsizetype dot = -1;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word[i];
            if (c == u'.' && dot < 0)
                dot = i;
            kinds.greater = kinds.greater || c == u'>';
            kinds.colon = kinds.colon || c == u':';
        }
        kinds.dotted |= dot < 0 ? own : rcKindOf(QStringView(word).first(dot));
        kinds.python = kinds.python || (base.startsWith(u'p') && rcIsPython(base));
        kinds.gitEnd = kinds.gitEnd || rcEndsWith(word, u"git");
        kinds.pipEnd = kinds.pipEnd || rcEndsWith(word, u"pip") || rcEndsWith(word, u"pip3");
    }
    return kinds;
}

template <std::size_t N>
std::optional<std::span<const QStringView>> rcLookup(const std::array<RcCommandWords, N>& table, QStringView command)
{
    for (const RcCommandWords& row : table)
        if (row.command == command)
            return row.words;
    return std::nullopt;
}

bool rcSpanContains(std::span<const QStringView> set, QStringView word)
{
    for (QStringView entry : set)
        if (entry == word)
            return true;
    return false;
}

bool rcWordsContain(const QStringList& words, QStringView word)
{
    for (const QString& w : words)
        if (w == word)
            return true;
    return false;
}

// The fixed phrases below are read over the words, never inside one: a word that holds a blank
// is text a printer or searcher was given in quotes (other commands' words are parted at blanks),
// and no phrase in it is a command.
bool rcReadable(QStringView word)
{
    return std::none_of(word.begin(), word.end(), [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; });
}

// Some readable word holds `part`.
bool rcSomeWordHolds(const QStringList& words, QStringView part)
{
    return std::any_of(words.cbegin(), words.cend(),
                       [&](const QString& w) { return w.contains(part) && rcReadable(w); });
}

// Two readable words in a row that read as the phrase "`first` `second`": the first ends with
// `first`, the second begins with `second`.
std::optional<qsizetype> rcPhraseAt(const QStringList& words, QStringView first, QStringView second)
{
    for (qsizetype i = 0; i + 1 < words.size(); ++i)
        if (words[i].endsWith(first) && words[i + 1].startsWith(second) && rcReadable(words[i])
            && rcReadable(words[i + 1]))
            return i;
    return std::nullopt;
}

// "^[a-z_][a-z0-9_]*=" on an already lower-cased word.
bool rcIsLowerAssignment(QStringView word)
{
    if (word.isEmpty())
        return false;
    const auto start = [](QChar c) { return (c >= u'a' && c <= u'z') || c == u'_'; };
    const auto rest = [&](QChar c) { return start(c) || (c >= u'0' && c <= u'9'); };
    if (!start(word[0]))
        return false;
    for (qsizetype i = 1; i < word.size(); ++i) {
        if (word[i] == u'=')
            return true;
        if (!rest(word[i]))
            return false;
    }
    return false;
}

// Variables through which a program loads or runs other code: a read-only command with one of
// these set in front of it runs whatever they name.
bool rcLoadsOtherCode(QStringView assignment)
{
    return assignment.startsWith(u"ld_") || assignment.startsWith(u"dyld_") || assignment.startsWith(u"path=")
        || assignment.startsWith(u"lessopen=") || assignment.startsWith(u"lessclose=")
        || assignment.startsWith(u"less=") || assignment.startsWith(u"lesskey");
}

// less runs what a start-up command or a key file tells it to: "+!cmd" runs a shell, "+|"
// pipes into one, "+s" saves to a file, and a lesskey text can set LESSOPEN. Only moving
// ("+G", "+100") and searching ("+/text") leave it a reader.
bool rcLessRunsCommands(const QStringList& args)
{
    for (const QString& arg : args) {
        if (arg.startsWith(u"-k") || arg.startsWith(u"--lesskey"))
            return true;
        if (!arg.startsWith(u'+'))
            continue;
        QStringView command = QStringView(arg).sliced(1);
        if (command.startsWith(u'+'))
            command = command.sliced(1);
        if (command.startsWith(u'/') || command.startsWith(u'?'))
            continue;
        qsizetype digits = 0;
        while (digits < command.size() && command[digits] >= u'0' && command[digits] <= u'9')
            ++digits;
        // (A "+" alone is what is left of "+|cmd" once the words are split at "|".)
        const QStringView move = command.sliced(digits);
        if ((move.isEmpty() && digits > 0) || (move.size() == 1 && QStringView(u"gfp%jk").contains(move[0])))
            continue;
        return true;
    }
    return false;
}

// The command word past wrappers (lower-cased) and the words after it.
struct RcCommand {
    QStringView name;
    ShellWords rest;
};
std::optional<RcCommand> rcCommand(const QStringList& words)
{
    const auto index = CommandWrappers::effectiveCommandIndex(shellWords(words), 0);
    if (!index || *index >= words.size())
        return std::nullopt;
    return RcCommand{CommandWrappers::baseNameView(words[*index]), dropFirst(shellWords(words), *index + 1)};
}

// The first word of `rest` that is no option, skipping the values of `valued`.
qsizetype rcSubcommandIndex(ShellWords rest, std::span<const QStringView> valued = {})
{
    for (qsizetype i = 0; i < qsizetype(rest.size()); ++i) {
        const QString& w = rest[size_t(i)];
        if (!w.startsWith(u'-'))
            return i;
        if (rcSpanContains(valued, w))
            ++i;
    }
    return qsizetype(rest.size());
}

// A path that leaves the working folder: absolute, from a home or a variable, or climbing out.
bool rcLeavesWorkingFolder(QStringView path)
{
    if (path.isEmpty())
        return false;
    if (path.startsWith(u'/') || path.startsWith(u'~') || path.contains(u'$'))
        return true;
    for (QStringView part : path.tokenize(u'/'))
        if (part == u"..")
            return true;
    return false;
}

// A test run told to delete or write a place outside the working folder.
bool rcTestWritesOutside(QStringView name, ShellWords rest)
{
    if (!rcIn(kRcTestTools, name) && !rcIsPython(name))
        return false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const QString& w = rest[i];
        const qsizetype eq = w.indexOf(u'=');
        const QStringView option = eq < 0 ? QStringView(w) : QStringView(w).first(eq);
        if (!rcIn(kRcTestWritingOptions, option) && !(option == u"--override-ini"))
            continue;
        QStringView value = eq >= 0 ? QStringView(w).sliced(eq + 1)
                                    : (i + 1 < rest.size() ? QStringView(rest[i + 1]) : QStringView());
        // "-o cache_dir=/x" sets a pytest option; "--cov-report=html:/x" names its place after ":".
        if ((option == u"-o" || option == u"--override-ini") && value.contains(u'='))
            value = value.sliced(value.indexOf(u'=') + 1);
        else if (option == u"--cov-report" && value.contains(u':'))
            value = value.sliced(value.indexOf(u':') + 1);
        if (rcLeavesWorkingFolder(value))
            return true;
    }
    return false;
}

// A name-lookup or other network tool that reads a file: an option that names one, or input
// redirected from one.
bool rcLookupReadsFile(ShellWords rest)
{
    for (const QString& w : rest) {
        if (rcIn(kRcLookupFileOptions, w) || (w.startsWith(u"-f") && w.size() > 2 && w != u"-f"))
            return true;
        if (w.startsWith(u'<') && !w.startsWith(u"<<"))
            return true;
        if (CommandWrappers::redirectionKind(w) != RedirectionKind::none && w.contains(u'<') && !w.contains(u"<<"))
            return true;
    }
    return false;
}

// The git subcommand and its arguments.
std::optional<RcCommand> rcGitSubcommand(const QStringList& words)
{
    const auto command = rcCommand(words);
    if (!command || command->name != u"git")
        return std::nullopt;
    const qsizetype i = rcSubcommandIndex(command->rest, kRcGitValued);
    if (i >= qsizetype(command->rest.size()))
        return std::nullopt;
    return RcCommand{command->rest[size_t(i)], dropFirst(command->rest, i + 1)};
}

// "git branch -D x", "git branch --delete --force x" and their spellings (read with their
// case: "-d" alone deletes only what is merged): a branch and its commits go unchecked.
bool rcGitForceDeletesBranch(const QStringList& words)
{
    if (!words.contains(u"branch"))
        return false;
    const auto git = rcGitSubcommand(words);
    if (!git || git->name != u"branch")
        return false;
    bool remove = false;
    bool force = false;
    for (const QString& w : git->rest) {
        if (w == u"--delete")
            remove = true;
        else if (w == u"--force")
            force = true;
        else if (w.startsWith(u'-') && !w.startsWith(u"--")) {
            remove = remove || w.contains(u'd') || w.contains(u'D');
            force = force || w.contains(u'f') || w.contains(u'D');
        }
    }
    return remove && force;
}

} // namespace

bool RiskClassifier::writesToFile(const QStringList& outputTargets)
{
    for (const QString& target : outputTargets) {
        QStringView file = target;
        if (file.startsWith(u'&')) {
            // ">&1" and ">&-" duplicate or close a descriptor; ">&name" writes the file.
            file = file.sliced(1);
            const bool descriptor = !file.isEmpty()
                && std::all_of(file.begin(), file.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
            if (descriptor || file == u"-")
                continue;
        }
        // A missing target is the shell's error; it is not taken for a harmless one.
        if (file.isEmpty() || !rcIn(kRcHarmlessTargets, file))
            return true;
    }
    return false;
}

bool RiskClassifier::writesThroughRedirection(QStringView text)
{
    return writesToFile(ShellTokenizer::tokenize(text).outputTargets);
}

namespace {

bool rcWritesFileByOption(const QStringList& words, const RcWordKinds& kinds)
{
    // Only these commands write by an option of their own: without one among the words there
    // is no command to look for.
    if (!(kinds.bases & (kRcKindOptionWriter | kRcKindTestTool)) && !kinds.python)
        return false;
    const auto index = CommandWrappers::effectiveCommandIndex(shellWords(words), 0);
    if (!index || *index >= words.size())
        return false;
    const QStringView name = CommandWrappers::baseNameView(words[*index]);
    const ShellWords rest = dropFirst(shellWords(words), *index + 1);
    if (name == u"tee") {
        bool options = true;
        for (const QString& w : rest) {
            if (options && w == u"--") {
                options = false;
                continue;
            }
            if (options && w.startsWith(u'-') && w != u"-")
                continue;
            if (w != u"-" && !rcIn(kRcHarmlessTargets, w))
                return true;
        }
        return false;
    }
    if (name == u"find") {
        for (const QString& w : rest)
            if (rcIn(kRcFindWritingActions, w))
                return true;
        return false;
    }
    if (name == u"tree" || name == u"less") {
        // tree -o and less -o / -O / --log-file copy what they show into a file.
        for (const QString& w : rest) {
            if (w.startsWith(u"-o") || (name == u"less" && w.startsWith(u"--log-file")))
                return true;
        }
    }
    if (name == u"git") {
        // "git diff --output=f" (log, show...) writes the file instead of printing.
        for (const QString& w : rest)
            if (w == u"--output" || w.startsWith(u"--output="))
                return true;
        // "git remote add|set-url|rename|remove" rewrites the repository's configuration.
        if (const auto git = rcGitSubcommand(words); git && git->name == u"remote") {
            const qsizetype i = rcSubcommandIndex(git->rest);
            if (i < qsizetype(git->rest.size()) && rcIn(kRcGitRemoteWrites, git->rest[size_t(i)]))
                return true;
        }
    }
    if (rcTestWritesOutside(name, rest))
        return true;
    if (name == u"file") {
        // "file -C -m magic" compiles the magic file into magic.mgc.
        for (const QString& w : rest)
            if (w == u"-c" || w == u"--compile")
                return true;
    }
    if (name == u"defaults") {
        // "defaults export domain path" writes the domain to the path ("-" prints it).
        if (rest.size() >= 3 && rest[0] == u"export" && rest[2] != u"-")
            return true;
    }
    return false;
}

} // namespace

bool RiskClassifier::writesFileByOption(const QStringList& words)
{
    return rcWritesFileByOption(words, rcKindsOf(words));
}

QStringList RiskClassifier::words(QStringView text)
{
    QStringList out;
    const qsizetype n = text.size();
    qsizetype start = 0;
    const auto isSplit = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'|' || c == u';' || c == u'&';
    };
    const auto isTrim = [](QChar c) {
        return c == u'"' || c == u'\'' || c == u'`' || c == u'(' || c == u')';
    };
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !isSplit(text[i]))
            continue;
        qsizetype a = start;
        qsizetype b = i;
        while (a < b && isTrim(text[a]))
            ++a;
        while (b > a && isTrim(text[b - 1]))
            --b;
        if (b > a)
            out.append(text.sliced(a, b - a).toString());
        start = i + 1;
    }
    return out;
}

namespace {

bool rcIsDestructive(const QStringList& w, const RcWordKinds& kinds)
{
    if (kinds.words & kRcKindRm)
        return true;
    // A destructive tool by its name or one of its forms ("mkfs.ext4"); no name holds a dot.
    if (kinds.dotted & kRcKindDestructiveTool)
        return true;
    if (kinds.words & kRcKindChmod) {
        for (const QString& word : w)
            if (word.startsWith(u'-') && word.contains(u'r'))
                return true;
    }
    // The phrases below need a word ending in "git" or one holding a ">".
    if (kinds.gitEnd) {
        // A force push: "-f" anywhere counts, as in any word that holds it.
        if (rcPhraseAt(w, u"git", u"push") && rcSomeWordHolds(w, u"-f"))
            return true;
        for (QStringView sub : {QStringView(u"reset"), QStringView(u"clean")}) {
            const auto at = rcPhraseAt(w, u"git", sub);
            if (!at || *at + 2 >= w.size() || w[*at + 1] != sub || !rcReadable(w[*at + 2]))
                continue;
            if (w[*at + 2].startsWith(sub == u"reset" ? QStringView(u"--hard") : QStringView(u"-")))
                return true;
        }
    }
    if (kinds.greater && (rcSomeWordHolds(w, u">/dev/sd") || rcPhraseAt(w, u">", u"/dev/sd")))
        return true;
    // find deletes what it matches with -delete; a read-only command word must not hide that.
    if ((kinds.words & kRcKindFind) && (kinds.words & kRcKindDelete))
        return true;
    return false;
}

bool rcIsNetwork(const QStringList& w, const RcWordKinds& kinds)
{
    if (kinds.words & kRcKindNetworkTool)
        return true;
    if (kinds.words & kRcKindLookupTool) {
        if (const auto command = rcCommand(w); command && rcIn(kRcLookupTools, command->name)
            && rcLookupReadsFile(command->rest))
            return true;
    }
    if ((kinds.words & kRcKindGit) && (kinds.words & kRcKindGitNetwork))
        return true;
    // The phrases below need a word holding ":" or one ending in "pip" or "pip3".
    if (kinds.colon && (rcSomeWordHolds(w, u"http://") || rcSomeWordHolds(w, u"https://")))
        return true;
    return kinds.pipEnd && (rcPhraseAt(w, u"pip", u"download") || rcPhraseAt(w, u"pip3", u"download"));
}

bool rcIsInstall(const QStringList& w, const RcWordKinds& kinds)
{
    // Only the package manager the command runs installs, by its own subcommand: a package
    // manager's name among another program's arguments installs nothing.
    if (!kinds.python && !(kinds.bases & kRcKindInstaller))
        return false;
    const auto command = rcCommand(w);
    if (!command)
        return false;
    QStringView name = command->name;
    ShellWords rest = command->rest;
    if (rcIsPython(name)) {
        // "python3 -m pip install x".
        if (rest.size() < 2 || rest[0] != u"-m" || (rest[1] != u"pip" && rest[1] != u"pip3"))
            return false;
        name = u"pip";
        rest = dropFirst(rest, 2);
    }
    for (const RcInstaller& installer : kRcInstallers) {
        if (installer.manager != name)
            continue;
        if (rcWordsContain(QStringList(rest.begin(), rest.end()), u"-i") && name != u"pip" && name != u"pip3")
            return true;
        const qsizetype i = rcSubcommandIndex(rest);
        if (i >= qsizetype(rest.size()) || !rcSpanContains(installer.subcommands, rest[size_t(i)]))
            return false;
        const QString& sub = rest[size_t(i)];
        const ShellWords after = dropFirst(rest, i + 1);
        const auto next = rcSubcommandIndex(after) < qsizetype(after.size())
            ? std::optional<QString>(after[size_t(rcSubcommandIndex(after))])
            : std::nullopt;
        if (name == u"uv" && sub == u"pip")
            return next == u"install";
        if (name == u"conda" && sub == u"env")
            return next == u"create";
        return true;
    }
    return false;
}

} // namespace

bool RiskClassifier::isDestructive(const QStringList& words) { return rcIsDestructive(words, rcKindsOf(words)); }

bool RiskClassifier::isNetwork(const QStringList& words) { return rcIsNetwork(words, rcKindsOf(words)); }

bool RiskClassifier::isInstall(const QStringList& words) { return rcIsInstall(words, rcKindsOf(words)); }

bool RiskClassifier::isReadOnly(const QStringList& w)
{
    qsizetype i = 0;
    while (i < w.size() && rcIsLowerAssignment(w[i])) {
        if (rcLoadsOtherCode(w[i]))
            return false;
        ++i;
    }
    if (i >= w.size())
        return false;
    QStringView head = w[i];
    if (head.contains(u'/')) {
        QStringView stripped = head;
        while (stripped.endsWith(u'/'))
            stripped.chop(1);
        if (!stripped.isEmpty())
            head = stripped.sliced(stripped.lastIndexOf(u'/') + 1);
    }
    if (head == u"less" && rcLessRunsCommands(w.mid(i + 1)))
        return false;
    const unsigned kind = rcKindOf(head);
    if (kind & kRcKindReadOnly)
        return true;
    if (!(kind & kRcKindSystem))
        return false;
    return isReadOnlySystemCommand(head, i == 0 ? w : w.mid(i));
}

bool RiskClassifier::isReadOnlySystemCommand(QStringView head, const QStringList& commandWords)
{
    if (!(rcKindOf(head) & kRcKindSystem))
        return false;
    if (rcIn(kRcReadOnlySystemCommands, head))
        return true;
    const std::span<const QString> args = dropFirst(shellWords(commandWords), 1);
    if (const auto mutating = rcLookup(kRcMutatingArguments, head)) {
        for (const QString& a : args)
            if (rcSpanContains(*mutating, a))
                return false;
    }
    if (head == u"sysctl") {
        for (const QString& a : args)
            if (a.contains(u'='))
                return false;
        return true;
    }
    if (head == u"ifconfig")
        return true;
    if (head == u"xcrun") {
        if (!args.empty() && args.front() == u"simctl")
            return std::find(args.begin(), args.end(), QStringView(u"list")) != args.end();
        return false;
    }
    if (head == u"socketfilterfw") {
        if (args.empty())
            return false;
        return args.front().startsWith(u"--get") || args.front().startsWith(u"--list");
    }
    if (const auto subcommands = rcLookup(kRcReadOnlySubcommands, head)) {
        if (!args.empty())
            return rcSpanContains(*subcommands, args.front());
    }
    return false;
}

namespace {

QString rcLowered(const QString& text) { return shell::lowered(text); }

// One simple command: `w` its lower-cased words, `cased` its words as written.
std::pair<RiskClass, bool> rcClassify(const QStringList& w, const QStringList& cased)
{
    if (w.isEmpty())
        return {RiskClass::execute, false};
    const RcWordKinds kinds = rcKindsOf(w);
    RiskClass result = RiskClass::execute;
    if (rcIsDestructive(w, kinds) || rcGitForceDeletesBranch(cased))
        result = RiskClass::destructive;
    else if (rcIsNetwork(w, kinds))
        result = RiskClass::network;
    else if (rcIsInstall(w, kinds))
        result = RiskClass::install;
    else if (RiskClassifier::isReadOnly(w))
        result = RiskClass::read;
    const bool writes = rcWritesFileByOption(w, kinds);
    if (writes)
        result = moreSevere(result, RiskClass::write);
    return {result, writes};
}

// `words` joined with blanks would be parted back into the same words by `words()`: none is
// empty, holds a blank or a separator, or begins or ends with a character it trims.
bool rcPartedAsWritten(const QStringList& words)
{
    const auto trimmed = [](QChar c) { return c == u'"' || c == u'\'' || c == u'`' || c == u'(' || c == u')'; };
    return std::all_of(words.cbegin(), words.cend(), [&](const QString& word) {
        if (word.isEmpty() || trimmed(word.front()) || trimmed(word.back()))
            return false;
        return std::none_of(word.cbegin(), word.cend(), [](QChar c) {
            return c == u' ' || c == u'\t' || c == u'\n' || c == u'|' || c == u';' || c == u'&';
        });
    });
}

} // namespace

std::pair<RiskClass, bool> RiskClassifier::classifySimpleWithWrites(const QString& segment)
{
    const QString lower = rcLowered(segment);
    return rcClassify(words(lower), segment.contains(u"branch") ? words(segment) : QStringList());
}

std::pair<RiskClass, bool> RiskClassifier::classifyWordsWithWrites(const QStringList& commandWords,
                                                                   const QString& joined, SimpleCache* cache)
{
    const QStringView trimmed = shell::trimmedHorizontal(joined);
    const QString text = trimmed.size() == joined.size() ? joined : trimmed.toString();
    if (cache) {
        // Plain words are the text's own: the text alone tells them apart.
        const QString key =
            shell::arePlainWords(commandWords) ? text : text + u'\u0001' + commandWords.join(u'\u0001');
        if (const SimpleCache::Entry* found = cache->find(key))
            return *found;
        const auto result = classifyWordsWithWrites(commandWords, text, nullptr);
        cache->insert(key, result);
        return result;
    }
    // A command that may run its arguments is read from the words of its text, quoted ones
    // parted too (what it runs may be in them). Words that text would part the same way are
    // taken as they are.
    if (!ApprovalTriage::argumentsAreData(commandWords)) {
        if (!rcPartedAsWritten(commandWords))
            return classifySimpleWithWrites(text);
        // Most words hold nothing to lower: they are then read as they are.
        if (!shell::anyHasUpperOrWide(commandWords))
            return rcClassify(commandWords, commandWords);
        QStringList w;
        w.reserve(commandWords.size());
        for (const QString& word : commandWords)
            w.append(rcLowered(word));
        return rcClassify(w, commandWords);
    }
    // One that only prints or searches them: a quoted word stays one word, whatever it holds.
    if (!shell::anyHasUpperOrWide(commandWords)
        && std::none_of(commandWords.cbegin(), commandWords.cend(), [](const QString& word) { return word.isEmpty(); }))
        return rcClassify(commandWords, commandWords);
    QStringList cased;
    cased.reserve(commandWords.size());
    for (const QString& word : commandWords)
        if (!word.isEmpty())
            cased.append(word);
    QStringList w;
    w.reserve(cased.size());
    for (const QString& word : std::as_const(cased))
        w.append(rcLowered(word));
    return rcClassify(w, cased);
}

std::pair<RiskClass, bool> RiskClassifier::classifyWordsWithWrites(const QStringList& commandWords, SimpleCache* cache)
{
    return classifyWordsWithWrites(commandWords, joinWords(shellWords(commandWords)), cache);
}

RiskClass RiskClassifier::classifySimple(const QString& segment) { return classifySimpleWithWrites(segment).first; }

bool RiskClassifier::runsLookupTool(const QString& segment)
{
    const auto command = rcCommand(words(segment.toLower()));
    return command && rcIn(kRcLookupTools, command->name);
}

bool RiskClassifier::runsLookupTool(const QStringList& commandWords)
{
    if (!ApprovalTriage::argumentsAreData(commandWords))
        return runsLookupTool(shell::trimmedHorizontal(commandWords.join(u' ')).toString());
    QStringList w;
    for (const QString& word : commandWords)
        if (!word.isEmpty())
            w.append(rcLowered(word));
    const auto command = rcCommand(w);
    return command && rcIn(kRcLookupTools, command->name);
}

RiskClassifier::Assessment RiskClassifier::assess(const QString& text, SimpleCache* cache)
{
    return assess(ShellSegmenter::analyseCommands(text), cache);
}

namespace {

// The assessment of the commands of `analysis` that `take` keeps (by index), and of the output
// targets `takeTarget` keeps.
template <typename Take, typename TakeTarget>
RiskClassifier::Assessment rcAssess(const ShellAnalysis& analysis, RiskClassifier::SimpleCache* cache, Take take,
                                    TakeTarget takeTarget)
{
    RiskClassifier::Assessment out;
    out.incomplete = analysis.truncated;

    bool any = false;
    RiskClass result = RiskClass::read;
    for (qsizetype k = 0; k < analysis.segments.size(); ++k) {
        if (!take(k))
            continue;
        const QString& segment = analysis.segments[k];
        // A command word made by a substitution or an expansion (or left empty) runs whatever
        // that text turns out to be: the nested command that made it says nothing of it.
        if (k < analysis.computedCommandWords.size() && analysis.computedCommandWords[k]) {
            any = true;
            out.computedCommand = true;
            result = moreSevere(result, RiskClass::execute);
        }
        const QStringView trimmed = shell::trimmedHorizontal(segment);
        if (trimmed.isEmpty())
            continue;
        any = true;
        ++out.simpleCommands;
        // Classified by its words as the shell parts them, so text in quotes is no command.
        const QStringList& commandWords = analysis.segmentWords[k];
        auto [riskClass, writes] = RiskClassifier::classifyWordsWithWrites(commandWords, segment, cache);
        // A name lookup of a computed name sends whatever made it out over the network.
        if (k < analysis.computedArguments.size() && analysis.computedArguments[k]
            && RiskClassifier::runsLookupTool(commandWords))
            riskClass = moreSevere(riskClass, RiskClass::network);
        result = moreSevere(result, riskClass);
        out.writesFiles = out.writesFiles || writes;
    }
    QStringList targets;
    for (qsizetype k = 0; k < analysis.outputTargets.size(); ++k)
        if (takeTarget(k))
            targets.append(analysis.outputTargets[k]);
    out.writesFiles = out.writesFiles || RiskClassifier::writesToFile(targets);
    if (!any)
        result = RiskClass::execute;
    // Part of the text went unread (a limit cut the walk, or a quote was left open): what is
    // known of it cannot make it a read, or an install approved by the ladder.
    if (out.incomplete)
        result = moreSevere(result, RiskClass::execute);
    if (out.writesFiles)
        result = moreSevere(result, RiskClass::write);
    out.riskClass = result;
    return out;
}

} // namespace

RiskClassifier::Assessment RiskClassifier::assess(const ShellAnalysis& analysis, SimpleCache* cache)
{
    return rcAssess(analysis, cache, [](qsizetype) { return true; }, [](qsizetype) { return true; });
}

std::optional<RiskClassifier::Assessment> RiskClassifier::assess(const ShellAnalysis& analysis, ShellRange range,
                                                                 SimpleCache* cache)
{
    if (!ShellSegmenter::coversRanges(analysis))
        return std::nullopt;
    const auto within = [&](qsizetype at) { return at >= range.start && at < range.end; };
    return rcAssess(
        analysis, cache, [&](qsizetype k) { return within(analysis.segmentStarts.value(k, -1)); },
        [&](qsizetype k) { return within(analysis.outputTargetStarts.value(k, -1)); });
}

RiskClass RiskClassifier::classifyCommand(const QString& text) { return assess(text).riskClass; }

RiskClass RiskClassifier::classifyToolCall(QStringView toolName, const std::optional<QString>& command)
{
    static constexpr std::array<QStringView, 6> readTools = {u"Read", u"Glob", u"Grep", u"NotebookRead", u"TodoRead",
                                                             u"TaskList"};
    static constexpr std::array<QStringView, 5> writeTools = {u"Edit", u"Write", u"MultiEdit", u"NotebookEdit",
                                                              u"apply_patch"};
    if (rcIn(readTools, toolName))
        return RiskClass::read;
    if (rcIn(writeTools, toolName))
        return RiskClass::write;
    if (toolName == u"WebFetch" || toolName == u"WebSearch")
        return RiskClass::network;
    if (toolName == u"Bash")
        return classifyCommand(command.value_or(QString()));
    return RiskClass::execute;
}

} // namespace quillmar::policy

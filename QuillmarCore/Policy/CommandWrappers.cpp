/*
 * Finds the command that a list of shell words ends up running, and the command texts it hands to
 * other programs. `CommandWrappers::unwrap` does the central work: in a loop it passes
 * assignments, keywords and redirections, looks the command word up in the wrapper table, and goes
 * on with the words behind that wrapper. `effectiveCommand` and `effectiveCommandIndex` report
 * where the loop ended, while `innerCommands` takes that end point and pulls out texts such as the
 * string of "sh -c", the words of `eval` or the programs named to git and find. Most steps work on
 * views of the caller's words, so those words must outlive the views. `joinWords` and `shellText`
 * turn words back into text, the first without quoting and the second with it.
 */
#include "QuillmarCore/Policy/CommandWrappers.h"

#include "QuillmarCore/Policy/ShellCharacters.h"

#include "models/Coding/Text.h"
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QHash>

#include <algorithm>
#include <array>

namespace quillmar::policy {

namespace {

// Shell words after which a command follows, so `commandWordIndex` steps over them: in "if ! make"
// the command word is "make".
constexpr std::array<QStringView, 8> kWrapCommandPrefixKeywords = {
    u"if", u"then", u"elif", u"else", u"while", u"until", u"do", u"!"};
// The two-character operators must stand before "<" and ">", as `redirectionKind` takes the first
// match. With ">" first, a lone ">>" would be read as ">" with the attached target ">", and the
// file name in the next word would be taken for a command.
constexpr std::array<QStringView, 7> kWrapRedirectionPrefixes = {u">>", u"<<", u"<>", u">&", u"<&", u">", u"<"};
// This and the following sets name options whose value is the next word. `skipOptions` steps over
// both; for an option not listed, its value would be taken for the command, as "bob" in "sudo -u
// bob ls".
constexpr std::array<QStringView, 1> kWrapExecValued = {u"-a"};
constexpr std::array<QStringView, 6> kWrapEnvValued = {u"-u", u"--unset", u"-C", u"--chdir", u"-S", u"--split-string"};
constexpr std::array<QStringView, 16> kWrapSudoValued = {
    u"-u", u"--user", u"-g", u"--group", u"-h", u"--host", u"-p", u"--prompt",
    u"-C", u"--chdir", u"-T", u"--command-timeout", u"-R", u"--chroot", u"-t", u"--type"};
constexpr std::array<QStringView, 2> kWrapNiceValued = {u"-n", u"--adjustment"};
constexpr std::array<QStringView, 4> kWrapTimeoutValued = {u"-s", u"--signal", u"-k", u"--kill-after"};
constexpr std::array<QStringView, 4> kWrapTimeValued = {u"-o", u"--output", u"-f", u"--format"};
constexpr std::array<QStringView, 6> kWrapStdbufValued = {u"-i", u"--input", u"-o", u"--output", u"-e", u"--error"};
constexpr std::array<QStringView, 5> kWrapShellNames = {u"bash", u"sh", u"dash", u"zsh", u"ksh"};
// Needed to get past such options on the way to "-c": in "bash -o pipefail -c x" the word
// "pipefail" would otherwise look like a script name and end the search.
constexpr std::array<QStringView, 4> kWrapShellValued = {u"-O", u"-o", u"--rcfile", u"--init-file"};
// xargs has no entry in the wrapper table; `wrapInner` uses this set to find where its command
// begins.
constexpr std::array<QStringView, 16> kWrapXargsValued = {
    u"-a", u"--arg-file", u"-d", u"--delimiter", u"-E", u"--eof", u"-I", u"--replace",
    u"-L", u"--max-lines", u"-n", u"--max-args", u"-P", u"--max-procs", u"-s", u"--max-chars"};
constexpr std::array<QStringView, 4> kWrapFindExecActions = {u"-exec", u"-execdir", u"-ok", u"-okdir"};

// Value-taking options of the other wrappers.
constexpr QStringView kWrapIoniceValued[] = {u"-c", u"--class", u"-n", u"--classdata", u"-p",
                                             u"--pid", u"-P", u"--pgid", u"-u", u"--uid"};
constexpr QStringView kWrapFlockValued[] = {u"-w", u"--timeout", u"-E", u"--conflict-exit-code"};
constexpr QStringView kWrapChrootValued[] = {u"--userspec", u"--groups"};
constexpr QStringView kWrapUnshareValued[] = {
    u"-S", u"--setuid", u"-G", u"--setgid", u"-R", u"--root", u"-w", u"--wd", u"--map-user", u"--map-group",
    u"--map-users", u"--map-groups", u"--propagation", u"--setgroups", u"--monotonic", u"--boottime"};
constexpr QStringView kWrapChrtValued[] = {u"-T", u"--sched-runtime", u"-P", u"--sched-period", u"-D",
                                           u"--sched-deadline"};
constexpr QStringView kWrapRunuserValued[] = {u"-u", u"--user", u"-g", u"--group", u"-G", u"--supp-group",
                                              u"-s", u"--shell", u"-w", u"--whitelist-environment"};
constexpr QStringView kWrapDoasValued[] = {u"-u", u"-C"};
constexpr QStringView kWrapPkexecValued[] = {u"--user"};
constexpr QStringView kWrapSetprivValued[] = {
    u"--reuid", u"--regid", u"--ruid", u"--rgid", u"--euid", u"--egid", u"--groups", u"--inh-caps",
    u"--ambient-caps", u"--bounding-set", u"--securebits", u"--pdeathsig", u"--selinux-label",
    u"--apparmor-profile", u"--landlock-access", u"--landlock-rule", u"--seccomp-filter"};
constexpr QStringView kWrapNsenterValued[] = {u"-t", u"--target", u"-S", u"--setuid", u"-G", u"--setgid"};
constexpr QStringView kWrapSystemdRunValued[] = {
    u"-u", u"--unit", u"-p", u"--property", u"-E", u"--setenv", u"--uid", u"--gid", u"--nice", u"-M",
    u"--machine", u"-H", u"--host", u"--description", u"--slice", u"--working-directory", u"--on-active",
    u"--on-boot", u"--on-startup", u"--on-unit-active", u"--on-unit-inactive", u"--on-calendar",
    u"--timer-property", u"--path-property", u"--socket-property", u"--service-type"};
constexpr QStringView kWrapWatchValued[] = {u"-n", u"--interval", u"-q", u"--equexit"};
constexpr QStringView kWrapProotValued[] = {u"-r", u"--rootfs", u"-b", u"--bind", u"-m", u"--mount", u"-w",
                                            u"--pwd", u"--cwd", u"-q", u"--qemu", u"-k", u"--kernel-release"};
constexpr QStringView kWrapFakerootValued[] = {u"-l", u"--lib", u"--faked", u"-s", u"-i", u"-b"};

// Every command that runs the command after its options (and, for some, a fixed number of
// words: timeout's duration, flock's lock file, chroot's new root, taskset's mask, chrt's
// priority).
struct WrapperEntry {
    // Compared with the base name of the command word, so "/usr/bin/env" finds the entry "env".
    QStringView name;
    // In the table's order: the options that take a value, the number of fixed words before the
    // command, and whether assignments before the command are skipped.
    CommandWrappers::WrapperOptions options;
};
constexpr WrapperEntry kWrappers[] = {
    {u"command", {}},
    {u"nohup", {}},
    {u"exec", {kWrapExecValued, 0, false}},
    {u"env", {kWrapEnvValued, 0, true}},
    {u"sudo", {kWrapSudoValued, 0, false}},
    {u"nice", {kWrapNiceValued, 0, false}},
    {u"timeout", {kWrapTimeoutValued, 1, false}},
    {u"time", {kWrapTimeValued, 0, false}},
    {u"stdbuf", {kWrapStdbufValued, 0, false}},
    {u"ionice", {kWrapIoniceValued, 0, false}},
    {u"flock", {kWrapFlockValued, 1, false}},
    {u"chroot", {kWrapChrootValued, 1, false}},
    {u"unshare", {kWrapUnshareValued, 0, false}},
    {u"taskset", {{}, 1, false}},
    {u"chrt", {kWrapChrtValued, 1, false}},
    {u"setsid", {}},
    {u"runuser", {kWrapRunuserValued, 0, false}},
    {u"doas", {kWrapDoasValued, 0, false}},
    {u"pkexec", {kWrapPkexecValued, 0, false}},
    {u"setpriv", {kWrapSetprivValued, 0, false}},
    {u"nsenter", {kWrapNsenterValued, 0, false}},
    {u"systemd-run", {kWrapSystemdRunValued, 0, false}},
    {u"watch", {kWrapWatchValued, 0, false}},
    {u"firejail", {}},
    {u"proot", {kWrapProotValued, 0, false}},
    {u"fakeroot", {kWrapFakerootValued, 0, false}},
    {u"busybox", {}},
};

// Commands that run a shell command string: su, runuser and script take it after -c (or
// --command), flock after its lock file and -c; sg takes it after the group.
constexpr QStringView kWrapCommandStringOptions[] = {u"-c", u"--command", u"--session-command"};

// The text that `name` passes to a shell, given the words after `name`, or none. For flock and
// runuser none means that they may still run a command given as plain words, which `unwrap` then
// follows through the wrapper table.
std::optional<QString> wrapCommandString(QStringView name, ShellWords rest)
{
    const qsizetype n = qsizetype(rest.size());
    if (name == u"flock") {
        // flock's options end at its lock file; the word after that is -c or the command.
        const qsizetype file = CommandWrappers::skipOptions(rest, 0, kWrapFlockValued);
        // In "flock -w 5 lock -c make" the options end at 2, the lock file, so the option is at 3
        // and the string at 4.
        const qsizetype option = file + 1;
        // Checks for the string as well as for the option, which also covers a missing lock file,
        // where `file` is already at or past the end.
        if (option + 1 < n && CommandWrappers::contains(kWrapCommandStringOptions, rest[size_t(option)]))
            return rest[size_t(option + 1)];
        return std::nullopt;
    }
    if (name == u"su" || name == u"runuser" || name == u"script") {
        // Looks at every word up to "--" and does not stop at the first operand, because su also
        // takes its options after the user name: "su bob -c ls".
        for (qsizetype k = 0; k < n; ++k) {
            const QString& w = rest[size_t(k)];
            if (w == u"--")
                break;
            if (CommandWrappers::contains(kWrapCommandStringOptions, w))
                return k + 1 < n ? std::optional(rest[size_t(k + 1)]) : std::nullopt;
            // Cuts at the first "=" only, so "--command=A=1 make" gives "A=1 make".
            if (w.startsWith(u"--command=") || w.startsWith(u"--session-command="))
                return w.mid(w.indexOf(u'=') + 1);
        }
        return std::nullopt;
    }
    if (name == u"sg") {
        // For "sg - staff -c make" k moves past "-" to 1, past the group to 2 and past "-c" to 3,
        // where the command starts.
        qsizetype k = 0;
        if (k < n && rest[size_t(k)] == u"-")
            ++k;
        ++k; // the group
        if (k < n && rest[size_t(k)] == u"-c")
            ++k;
        // With no words at all k is already 1 here, so the test has to be "at or past the end".
        if (k >= n)
            return std::nullopt;
        return joinWords(dropFirst(rest, k));
    }
    if (name == u"watch") {
        // watch hands its words, joined, to "sh -c" (unless -x runs them directly: the same
        // command either way).
        const ShellWords command = dropFirst(rest, CommandWrappers::skipOptions(rest, 0, kWrapWatchValued));
        // watch is in the wrapper table too. That entry is used when `unwrap` is not told to stop
        // at command strings.
        return command.empty() ? std::nullopt : std::optional(joinWords(command));
    }
    return std::nullopt;
}

template <std::size_t N>
bool wrapIn(const std::array<QStringView, N>& set, QStringView word)
{
    for (QStringView entry : set)
        if (entry == word)
            return true;
    return false;
}

bool wrapIsSplitStringWord(QStringView word)
{
    // The short form may have its string attached, as in "-Smake", so a prefix is enough; the long
    // form must be the whole word or be followed by "=".
    return word.startsWith(u"-S") || word == u"--split-string" || word.startsWith(u"--split-string=");
}

QStringList wrapInner(ShellWords words);

// `word` names the long option `full` or a prefix of it that git still takes for it (at least
// `shortest` characters), with or without "=value".
bool gitOptionIs(QStringView word, QStringView full, qsizetype shortest)
{
    // Only the part before "=" is compared: "--upload-p=x" is read as "--upload-p", a prefix of
    // "--upload-pack".
    const qsizetype eq = word.indexOf(u'=');
    const QStringView name = eq < 0 ? word : word.first(eq);
    // The minimum length keeps out prefixes shared with other options, and also an empty name,
    // which every option starts with.
    return name.size() >= shortest && full.startsWith(name);
}

// The value of the option at `k` (after "=" or in the next word), or none.
std::optional<QString> gitOptionValue(ShellWords rest, qsizetype k)
{
    const QString& w = rest[size_t(k)];
    // An "=" in the word wins over the next word. The value may then be empty, as in "--exec=",
    // which `gitCarried` drops at its end.
    const qsizetype eq = w.indexOf(u'=');
    if (eq >= 0)
        return w.mid(eq + 1);
    if (k + 1 < qsizetype(rest.size()))
        return rest[size_t(k + 1)];
    return std::nullopt;
}

// Configuration keys (lower-cased) whose value git runs as a command: a pager, an editor, an
// ssh or proxy program, a monitor, a helper, a filter or diff driver, a signing program.
bool gitKeyRunsProgram(QStringView key)
{
    static constexpr std::array<QStringView, 11> exact = {
        u"core.pager", u"core.sshcommand", u"core.fsmonitor", u"core.editor", u"core.askpass",
        u"core.gitproxy", u"core.hookspath", u"sequence.editor", u"diff.external", u"credential.helper",
        u"gpg.program"};
    if (wrapIn(exact, key))
        return true;
    // Any key of these sections counts, since the middle part is a name the user picks:
    // "pager.log", "filter.x.clean".
    if (key.startsWith(u"pager.") || key.startsWith(u"filter.") || key.startsWith(u"credential.")
        || key.startsWith(u"gpg."))
        return true;
    // These two sections also hold plain settings, so the ending decides: "diff.x.textconv"
    // counts, "diff.algorithm" does not.
    return (key.startsWith(u"diff.") || key.startsWith(u"merge.")) && (key.endsWith(u".textconv")
        || key.endsWith(u".command") || key.endsWith(u".driver"));
}

// What a "-c key=value" runs: the value, for a key that runs a program or an alias that starts
// with "!" (a shell command).
std::optional<QString> gitConfigCommand(QStringView setting)
{
    const qsizetype eq = setting.indexOf(u'=');
    // Leaves out a setting without "=" and one with an empty key.
    if (eq <= 0)
        return std::nullopt;
    // Git ignores case in section and variable names, so "Core.SshCommand" must match the
    // lower-case tables. The value keeps its case.
    const QString key = setting.first(eq).toString().toLower();
    const QStringView value = setting.sliced(eq + 1);
    // "alias.x=!make all" gives "make all", while "alias.x=status" only names a git subcommand and
    // gives none.
    if (key.startsWith(u"alias."))
        return value.trimmed().startsWith(u'!') ? std::optional(value.trimmed().sliced(1).toString()) : std::nullopt;
    if (gitKeyRunsProgram(key))
        return value.toString();
    return std::nullopt;
}

// Programs git runs on the command's say: from "-c" settings before the subcommand, and
// from the options that name the program run on the other side (fetch, pull, clone and
// ls-remote's upload-pack, push's receive-pack).
QStringList gitCarried(ShellWords rest)
{
    QStringList out;
    const qsizetype n = qsizetype(rest.size());
    qsizetype k = 0;
    // First pass: the options before the subcommand. It has to know which of them take a value, or
    // that value would be taken for the subcommand.
    while (k < n) {
        const QString& w = rest[size_t(k)];
        if (w == u"-c" || w == u"--config-env") {
            // "--config-env" also uses up the next word, but that word names an environment
            // variable, so there is no command text in it to read.
            if (k + 1 < n && w == u"-c")
                if (auto command = gitConfigCommand(rest[size_t(k + 1)]))
                    out.append(*command);
            k += 2;
            continue;
        }
        // The setting attached to the option: "-ccore.pager=less" gives "less".
        if (w.startsWith(u"-c") && w.size() > 2) {
            if (auto command = gitConfigCommand(QStringView(w).sliced(2)))
                out.append(*command);
            ++k;
            continue;
        }
        // Without this step "git -C dir fetch" would end the pass at "dir", and the options of
        // "fetch" would not be looked at.
        if (w == u"-C" || w == u"--git-dir" || w == u"--work-tree" || w == u"--namespace") {
            k += 2;
            continue;
        }
        if (!w.startsWith(u'-'))
            break;
        ++k;
    }
    // A value-taking option at the very end leaves k one past the size, hence ">=". Without a
    // subcommand only the settings count.
    if (k >= n)
        return out;
    const QString& subcommand = rest[size_t(k)];
    const bool fetches = subcommand == u"fetch" || subcommand == u"pull" || subcommand == u"clone"
        || subcommand == u"ls-remote";
    const bool pushes = subcommand == u"push";
    // Second pass: the subcommand's own options. They may stand after operands too, so it runs on
    // until "--".
    for (qsizetype j = k + 1; j < n; ++j) {
        const QString& w = rest[size_t(j)];
        if (w == u"--")
            break;
        // Tied to the subcommand because the same letters mean different things: "-u" names a
        // program for clone and ls-remote, but sets the upstream for push. The minimum lengths
        // tell "--upl" from fetch's "--update-shallow", and "--rece" from push's
        // "--recurse-submodules".
        const bool carries = (fetches && gitOptionIs(w, u"--upload-pack", 5))
            || ((subcommand == u"clone" || subcommand == u"ls-remote") && (w == u"-u" || w.startsWith(u"-u")))
            || (pushes && (gitOptionIs(w, u"--receive-pack", 6) || gitOptionIs(w, u"--exec", 4)));
        if (!carries)
            continue;
        // The attached short form: "-u/opt/pack" gives "/opt/pack". A lone "-u" goes on to
        // `gitOptionValue`, which reads the next word.
        if (w.startsWith(u"-u") && w.size() > 2 && !w.startsWith(u"--")) {
            out.append(w.mid(2));
            continue;
        }
        if (auto value = gitOptionValue(rest, j))
            out.append(*value);
    }
    out.removeAll(QString());
    return out;
}

} // namespace

// Puts one blank between words and quotes nothing, so word bounds are lost: "a b" and "c" become
// "a b c". Where the bounds must survive, `shellText` is the one to use.
QString joinWords(ShellWords words)
{
    // Built at its final size: most commands are joined once or more while they are judged.
    if (words.empty())
        return {};
    // One blank fewer than there are words, plus their lengths: "git" and "push" need 1 + 3 + 4 =
    // 8.
    qsizetype size = qsizetype(words.size()) - 1;
    for (const QString& word : words)
        size += word.size();
    if (size == 0)
        return {};
    // The buffer starts out unset, so the loop below must write exactly `size` characters. A
    // change to the separator has to be made in both places.
    QString out(size, Qt::Uninitialized);
    QChar* at = out.data();
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            *at++ = u' ';
        at = std::copy(words[i].cbegin(), words[i].cend(), at);
    }
    return out;
}

// Whether the word, written bare, would be read as something other than this one word.
bool needsQuoting(QStringView word)
{
    // Written bare, an empty word would disappear from the command.
    if (word.isEmpty())
        return true;
    // A "#" starts a comment only at the beginning of a word; inside one it is plain.
    if (word.startsWith(u'#'))
        return true;
    // A redirection keeps its operator characters bare, as quotes would turn it into an argument:
    // "2>&1" needs no quoting, while "a>b" does.
    const bool redirection = CommandWrappers::redirectionKind(word) != RedirectionKind::none;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (shell::isWhitespace(c) || c == u'\'' || c == u'"' || c == u'\\' || c == u'`')
            return true;
        // Only "$(" and "$'" count. A plain "$HOME" stays bare, so it is still a variable in the
        // text.
        if (c == u'$' && i + 1 < word.size() && (word[i + 1] == u'(' || word[i + 1] == u'\''))
            return true;
        if (!redirection
            && (c == u';' || c == u'|' || c == u'&' || c == u'(' || c == u')' || c == u'{' || c == u'}' || c == u'<'
                || c == u'>'))
            return true;
    }
    return false;
}

// Unlike `joinWords`, keeps an argument with blanks in one piece by quoting the words that
// `needsQuoting` picks out.
QString shellText(ShellWords words)
{
    QString out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += u' ';
        const QString& word = words[i];
        if (!needsQuoting(word)) {
            out += word;
            continue;
        }
        out += text::shellSingleQuoted(word);
    }
    return out;
}

bool CommandWrappers::contains(OptionSet set, QStringView word)
{
    for (QStringView entry : set)
        if (entry == word)
            return true;
    return false;
}

// The sets handed out refer to the constant tables above, which last as long as the program.
CommandWrappers::OptionSet CommandWrappers::envValuedOptions() { return kWrapEnvValued; }
CommandWrappers::OptionSet CommandWrappers::sudoValuedOptions() { return kWrapSudoValued; }
CommandWrappers::OptionSet CommandWrappers::shellValuedOptions() { return kWrapShellValued; }
// Expects a base name: "/bin/sh" has to go through `baseNameView` first.
bool CommandWrappers::isShellName(QStringView name) { return wrapIn(kWrapShellNames, name); }

bool CommandWrappers::isAssignment(QStringView word)
{
    const auto eq = std::find(word.begin(), word.end(), u'=');
    // Needs a valid name before the first "=". An empty value is fine, so "A=" is an assignment
    // and "=x" is not.
    return eq != word.begin() && eq != word.end() && shell::isValidName(word.first(eq - word.begin()));
}

// Reads an optional file descriptor number and then an operator: "2>log" has its target attached,
// "2>" has it in the next word, and a bare "2" is no redirection.
RedirectionKind CommandWrappers::redirectionKind(QStringView word)
{
    // Most words start with an ASCII character that is no digit and no operator.
    if (word.isEmpty())
        return RedirectionKind::none;
    const char16_t first = word[0].unicode();
    // Characters outside ASCII go on to the loop, where `shell::isNumber` judges them as whole
    // code points.
    if (first < 0x80 && first != u'<' && first != u'>' && !(first >= u'0' && first <= u'9'))
        return RedirectionKind::none;
    qsizetype i = 0;
    while (i < word.size()) {
        const shell::Scalar s = shell::scalarAt(word, i);
        if (!shell::isNumber(s.value))
            break;
        i += s.length;
    }
    // What follows the number; a word made of digits alone leaves nothing here.
    const QStringView rest = word.sliced(i);
    // Every operator starts with one of these.
    if (rest.isEmpty() || (rest[0] != u'<' && rest[0] != u'>'))
        return RedirectionKind::none;
    for (QStringView prefix : kWrapRedirectionPrefixes) {
        if (rest.startsWith(prefix))
            return rest.size() > prefix.size() ? RedirectionKind::attachedTarget : RedirectionKind::separateTarget;
    }
    return RedirectionKind::none;
}

// For "A=1 2> err make" the result is 3. Without a command word it is the number of words or,
// after a trailing operator that lacks its target, one more, so callers must test with ">=".
qsizetype CommandWrappers::commandWordIndex(ShellWords words)
{
    qsizetype i = 0;
    const qsizetype n = qsizetype(words.size());
    while (i < n) {
        const QString& w = words[size_t(i)];
        if (isAssignment(w) || wrapIn(kWrapCommandPrefixKeywords, w)) {
            ++i;
            continue;
        }
        switch (redirectionKind(w)) {
        case RedirectionKind::attachedTarget:
            ++i;
            break;
        case RedirectionKind::separateTarget:
            // Skips the operator and its target, which would otherwise pass for the command word.
            i += 2;
            break;
        case RedirectionKind::none:
            return i;
        }
    }
    return i;
}

// The result is a view into `word` and must not outlive it. A word that ends in "/" gives an empty
// name.
QStringView CommandWrappers::baseNameView(QStringView word)
{
    // Asked of nearly every word that may be a command word: a plain loop over short words.
    for (qsizetype i = word.size(); i > 0; --i)
        if (word[i - 1] == u'/')
            return word.sliced(i);
    return word;
}

QString CommandWrappers::baseName(const QString& word) { return baseNameView(word).toString(); }

// The index of the first word after the options. It can be one past the size when a value-taking
// option comes last, so callers must check it before they index.
qsizetype CommandWrappers::skipOptions(ShellWords words, qsizetype start, OptionSet valued)
{
    qsizetype i = start;
    const qsizetype n = qsizetype(words.size());
    while (i < n) {
        const QString& w = words[size_t(i)];
        // "--" ends the options and belongs to them, so the command starts right after it, even if
        // it begins with "-".
        if (w == u"--")
            return i + 1;
        // A lone "-" is an operand, not an option.
        if (!w.startsWith(u'-') || w == u"-")
            return i;
        const qsizetype eq = w.indexOf(u'=');
        const QStringView name = eq < 0 ? QStringView(w) : QStringView(w).first(eq);
        // "--user bob" takes two words; "--user=bob" brings its value along and takes one.
        i += (eq < 0 && contains(valued, name)) ? 2 : 1;
    }
    return i;
}

// `index` must be that of a split-string word, as `splitStringIndex` finds it. `afterIndex` is
// where the words following the string begin.
CommandWrappers::SplitString CommandWrappers::splitStringValue(ShellWords words, qsizetype index)
{
    const QString& w = words[size_t(index)];
    // env reads everything after "-S" as the string, "=" included; only the long form takes
    // its value after "=".
    if (w.startsWith(u"--split-string=")) {
        return {w.mid(w.indexOf(u'=') + 1), index + 1};
    }
    if (w.startsWith(u"-S") && w.size() > 2)
        return {w.mid(2), index + 1};
    if (index + 1 < qsizetype(words.size()))
        return {words[size_t(index + 1)], index + 2};
    // The option is last and has no string. `afterIndex` is past the end here, so callers look at
    // `value` first.
    return {std::nullopt, index + 2};
}

std::optional<qsizetype> CommandWrappers::splitStringIndex(ShellWords words)
{
    for (size_t i = 0; i < words.size(); ++i)
        if (wrapIsSplitStringWord(words[i]))
            return qsizetype(i);
    return std::nullopt;
}

// Three results: none without a split-string option, an empty list when its string is missing or
// holds no command, and otherwise the words of the first simple command.
std::optional<QStringList> CommandWrappers::splitStringWords(ShellWords words)
{
    const auto index = splitStringIndex(words);
    if (!index)
        return std::nullopt;
    const SplitString split = splitStringValue(words, *index);
    if (!split.value)
        return QStringList();
    QString text = *split.value;
    // Words after the string become further arguments: "env -S 'python -u' x.py" is read as
    // "python -u x.py".
    const ShellWords after = dropFirst(words, split.afterIndex);
    if (!after.empty())
        text += u' ' + joinWords(after);
    const ShellTokens tokens = ShellTokenizer::tokenize(text);
    if (tokens.segments.isEmpty())
        return QStringList();
    return tokens.segments.first();
}

std::optional<CommandWrappers::WrapperOptions> CommandWrappers::wrapperOptions(QStringView name)
{
    // Asked for nearly every word that may be a command word: one lookup, not a scan.
    static const QHash<QStringView, WrapperOptions> table = [] {
        QHash<QStringView, WrapperOptions> out;
        for (const WrapperEntry& entry : kWrappers)
            out.insert(entry.name, entry.options);
        return out;
    }();
    const auto found = table.constFind(name);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

// The index in `rest` of the wrapped command. For "timeout -s KILL 5 make" the options end at 2
// and the duration adds 1, which gives 3, "make". It can lie past the end when words are missing.
qsizetype CommandWrappers::wrappedCommandStart(ShellWords rest, const WrapperOptions& options)
{
    qsizetype k = skipOptions(rest, 0, options.valued);
    // For "env -u X A=1 make" this moves from 2 to 3, so the assignment is counted among the words
    // that `unwrap` passes to `onWrapper`.
    if (options.skipsAssignments) {
        while (k < qsizetype(rest.size()) && isAssignment(rest[size_t(k)]))
            ++k;
    }
    return k + options.extraWords;
}

namespace {

// "command -v x" names x; "sudo -l x" lists what x may do: neither runs x.
bool wrapNamesOnly(QStringView name, ShellWords options)
{
    for (const QString& option : options) {
        // The words also include option values, assignments and fixed words such as a duration;
        // those without a leading "-" are passed over here.
        if (!option.startsWith(u'-') || option == u"--")
            continue;
        // Short options can be written together, so the letter is looked for anywhere in the word:
        // "command -pv x" counts as "-v".
        const bool cluster = !option.startsWith(u"--");
        if (name == u"command" && cluster && (option.contains(u'v') || option.contains(u'V')))
            return true;
        if (name == u"sudo" && (option == u"--list" || (cluster && option.contains(u'l'))))
            return true;
    }
    return false;
}

bool wrapRunsCommandString(QStringView name, ShellWords rest)
{
    // Must stay in step with the cases `wrapInner` handles, as it tells `unwrap` where to stop for
    // them. The optional index is tested for being there, so a split string at index 0 counts too.
    return wrapIn(kWrapShellNames, name) || name == u"eval"
        || (name == u"env" && CommandWrappers::splitStringIndex(rest)) || wrapCommandString(name, rest);
}

} // namespace

// Returns a view of the command, its index in the given words and whether it is only named, not
// run. The index is -1 when there is no command or when it comes out of a split string.
CommandWrappers::Unwrapped CommandWrappers::unwrap(ShellWords words, UnwrapOptions options)
{
    // Kept because `words` moves on with each wrapper while the index has to refer to the caller's
    // list.
    const ShellWords given = words;
    bool namesOnly = false;
    // Each wrapper hands on to the words after it: a loop, so no chain of wrappers is too long
    // to follow.
    for (;;) {
        const qsizetype i = commandWordIndex(words);
        if (i >= qsizetype(words.size()))
            return Unwrapped{{}, -1, namesOnly};
        const QStringView name = baseNameView(words[size_t(i)]);
        const ShellWords rest = dropFirst(words, i + 1);
        const bool stop = options.stopAtCommandString && wrapRunsCommandString(name, rest);
        // The split words need storage of their own, which the caller provides and must keep as
        // long as the result. `rest` may already lie in that list, so the new words are worked out
        // in full before they replace it.
        if (!stop && options.held && name == u"env" && splitStringIndex(rest)) {
            *options.held = splitStringWords(rest).value_or(QStringList());
            words = shellWords(*options.held);
            continue;
        }
        if (!stop && options.builtin && name == u"builtin") {
            words = !rest.empty() && rest[0] == u"--" ? dropFirst(rest, 1) : rest;
            continue;
        }
        // A command that stops here is not looked up, even if the table lists it: flock is a
        // wrapper for "flock lock make" but not when it is given "-c".
        const auto wrapper = stop ? std::nullopt : wrapperOptions(name);
        if (!wrapper) {
            const ShellWords command = dropFirst(words, i);
            // True while `command` still lies in the caller's words; a pointer into `held` has no
            // index there.
            const bool inGiven = !given.empty() && command.data() >= given.data()
                && command.data() < given.data() + given.size();
            return Unwrapped{command, inGiven ? qsizetype(command.data() - given.data()) : -1, namesOnly};
        }
        const qsizetype start = wrappedCommandStart(rest, *wrapper);
        // `start` can lie past the end, as in "timeout 5" or a bare "sudo -u", and a view must not
        // be cut longer than it is.
        const ShellWords optionWords = rest.first(size_t(std::min(start, qsizetype(rest.size()))));
        // Reported before `namesOnly` is updated: for "command -v sudo ls" the callback hears of
        // "command", which does run, but not of "sudo", which is only named.
        if (options.onWrapper && !namesOnly)
            (*options.onWrapper)(name, optionWords);
        // Once set it stays set, as nothing behind a wrapper that only names its command is run.
        namesOnly = namesOnly || wrapNamesOnly(name, optionWords);
        words = dropFirst(rest, start);
    }
}

std::optional<qsizetype> CommandWrappers::effectiveCommandIndex(ShellWords words, qsizetype offset)
{
    const Unwrapped carried = unwrap(words);
    if (carried.command.empty())
        return std::nullopt;
    // `offset` is where `words` begins in a longer list: for "sudo -u bob ls" at offset 4 the
    // result is 4 + 3 = 7.
    return offset + carried.index;
}

namespace {

// Returns texts still to be read as commands, one level deep: for "sh -c 'sh -c x'" the result is
// "sh -c x", and the caller must ask again for what is inside.
QStringList wrapInner(ShellWords words)
{
    for (;;) {
        // Told to stop at programs that take a command string, so that their string can be read
        // below, and to step over "builtin".
        const CommandWrappers::Unwrapped carried =
            CommandWrappers::unwrap(words, {nullptr, true, true});
        if (carried.command.empty() || carried.namesOnly)
            return {};
        const QStringView name = CommandWrappers::baseNameView(carried.command[0]);
        const ShellWords rest = dropFirst(carried.command, 1);
        const qsizetype n = qsizetype(rest.size());

        if (wrapIn(kWrapShellNames, name)) {
            qsizetype k = 0;
            while (k < n) {
                const QString& w = rest[size_t(k)];
                // The first operand is a script file or similar, so no command string follows.
                if (w == u"--" || !w.startsWith(u'-'))
                    return {};
                if (wrapIn(kWrapShellValued, w)) {
                    k += 2;
                    continue;
                }
                // "-c" may stand in a group such as "-lc". Long options are left out because names
                // like "--norc" contain a "c" as well.
                if (!w.startsWith(u"--") && QStringView(w).sliced(1).contains(u'c')) {
                    if (k + 1 < n)
                        return {rest[size_t(k + 1)]};
                    return {};
                }
                ++k;
            }
            return {};
        }
        if (auto command = wrapCommandString(name, rest))
            return {*command};
        if (name == u"eval") {
            if (rest.empty())
                return {};
            return {joinWords(rest)};
        }
        if (name == u"env") {
            // Only with a split string: any other env was unwrapped.
            const auto index = CommandWrappers::splitStringIndex(rest);
            // The index is there because `unwrap` stops at env only when `splitStringIndex` has
            // found one.
            const CommandWrappers::SplitString split = CommandWrappers::splitStringValue(rest, *index);
            if (!split.value)
                return {};
            QString text = *split.value;
            const ShellWords after = dropFirst(rest, split.afterIndex);
            if (!after.empty())
                text += u' ' + joinWords(after);
            return {text};
        }
        if (name == u"coproc") {
            // The words after it are a command in their own right, so they go through the whole
            // loop again, wrappers included.
            words = rest;
            continue;
        }
        if (name == u"xargs") {
            // "xargs -n 1 rm -f" gives "rm -f". The arguments xargs adds from its input are not
            // part of the words.
            const ShellWords command = dropFirst(rest, CommandWrappers::skipOptions(rest, 0, kWrapXargsValued));
            if (command.empty())
                return {};
            return {joinWords(command)};
        }
        if (name == u"git")
            return gitCarried(rest);
        if (name == u"rg") {
            // ripgrep runs the program of --pre on every file it searches, and that of
            // --hostname-bin once.
            QStringList out;
            for (qsizetype k = 0; k < n; ++k) {
                const QString& w = rest[size_t(k)];
                if (w == u"--")
                    break;
                for (QStringView option : {QStringView(u"--pre"), QStringView(u"--hostname-bin")}) {
                    // Takes both "--pre cat" and "--pre=cat". The test for "=" right after the
                    // name keeps "--pre-glob" from being read as "--pre".
                    if (w == option && k + 1 < n)
                        out.append(rest[size_t(k + 1)]);
                    else if (w.startsWith(option) && w.size() > option.size() && w[option.size()] == u'=')
                        out.append(w.mid(option.size() + 1));
                }
            }
            out.removeAll(QString());
            return out;
        }
        if (name == u"find") {
            QStringList out;
            qsizetype k = 0;
            // One find can hold several actions, and each gives its own text: "-exec rm {} ;
            // -execdir ls {} +" gives "rm" and "ls".
            while (k < n) {
                if (!wrapIn(kWrapFindExecActions, rest[size_t(k)])) {
                    ++k;
                    continue;
                }
                qsizetype end = k + 1;
                // The terminator may come with its backslash still on it. Without any terminator
                // the command runs to the last word.
                while (end < n && rest[size_t(end)] != u";" && rest[size_t(end)] != u"+" && rest[size_t(end)] != u"\\;")
                    ++end;
                QString command;
                for (qsizetype j = k + 1; j < end; ++j) {
                    const QString& w = rest[size_t(j)];
                    // "{}" stands for the file found and is not part of the command text; it is
                    // dropped only when it is the whole word.
                    if (w == u"{}" || w.isEmpty())
                        continue;
                    if (!command.isEmpty())
                        command += u' ';
                    command += w;
                }
                if (!command.isEmpty())
                    out.append(command);
                // Goes on behind the terminator, so words of this command are not searched for
                // further actions.
                k = end + 1;
            }
            return out;
        }
        return {};
    }
}

} // namespace

QStringList CommandWrappers::innerCommands(ShellWords words) { return wrapInner(words); }

// The command without its wrappers and without redirections, wherever they stand: "sudo make 2>
// log all" gives "make" and "all". The words are copied, so the result does not depend on the
// input.
QStringList CommandWrappers::effectiveCommand(ShellWords words)
{
    const Unwrapped carried = unwrap(words);
    if (carried.command.empty() || carried.namesOnly)
        return {};
    QStringList out;
    for (qsizetype i = 0; i < qsizetype(carried.command.size());) {
        const QString& word = carried.command[size_t(i)];
        switch (redirectionKind(word)) {
        case RedirectionKind::attachedTarget:
            ++i;
            break;
        case RedirectionKind::separateTarget:
            // The target goes with its operator; left in, "log" would look like an argument.
            i += 2;
            break;
        case RedirectionKind::none:
            out.append(word);
            ++i;
            break;
        }
    }
    return out;
}

} // namespace quillmar::policy

#include "QuillmarCore/Policy/CommandWrappers.h"

#include "QuillmarCore/Policy/ShellCharacters.h"
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <algorithm>
#include <array>

namespace quillmar::policy {

namespace {

constexpr std::array<QStringView, 8> kWrapCommandPrefixKeywords = {
    u"if", u"then", u"elif", u"else", u"while", u"until", u"do", u"!"};
constexpr std::array<QStringView, 7> kWrapRedirectionPrefixes = {u">>", u"<<", u"<>", u">&", u"<&", u">", u"<"};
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
constexpr std::array<QStringView, 4> kWrapShellValued = {u"-O", u"-o", u"--rcfile", u"--init-file"};
constexpr std::array<QStringView, 16> kWrapXargsValued = {
    u"-a", u"--arg-file", u"-d", u"--delimiter", u"-E", u"--eof", u"-I", u"--replace",
    u"-L", u"--max-lines", u"-n", u"--max-args", u"-P", u"--max-procs", u"-s", u"--max-chars"};
constexpr std::array<QStringView, 4> kWrapFindExecActions = {u"-exec", u"-execdir", u"-ok", u"-okdir"};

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
    return word.startsWith(u"-S") || word == u"--split-string" || word.startsWith(u"--split-string=");
}

QStringList wrapInner(ShellWords words);

} // namespace

QString joinWords(ShellWords words)
{
    QString out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += u' ';
        out += words[i];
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

CommandWrappers::OptionSet CommandWrappers::envValuedOptions() { return kWrapEnvValued; }
CommandWrappers::OptionSet CommandWrappers::sudoValuedOptions() { return kWrapSudoValued; }
CommandWrappers::OptionSet CommandWrappers::shellValuedOptions() { return kWrapShellValued; }
bool CommandWrappers::isShellName(QStringView name) { return wrapIn(kWrapShellNames, name); }

bool CommandWrappers::isAssignment(QStringView word)
{
    const qsizetype eq = word.indexOf(u'=');
    return eq > 0 && shell::isValidName(word.first(eq));
}

RedirectionKind CommandWrappers::redirectionKind(QStringView word)
{
    qsizetype i = 0;
    while (i < word.size()) {
        const shell::Scalar s = shell::scalarAt(word, i);
        if (!shell::isNumber(s.value))
            break;
        i += s.length;
    }
    const QStringView rest = word.sliced(i);
    for (QStringView prefix : kWrapRedirectionPrefixes) {
        if (rest.startsWith(prefix))
            return rest.size() > prefix.size() ? RedirectionKind::attachedTarget : RedirectionKind::separateTarget;
    }
    return RedirectionKind::none;
}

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
            i += 2;
            break;
        case RedirectionKind::none:
            return i;
        }
    }
    return i;
}

QStringView CommandWrappers::baseNameView(QStringView word)
{
    const qsizetype slash = word.lastIndexOf(u'/');
    return slash < 0 ? word : word.sliced(slash + 1);
}

QString CommandWrappers::baseName(const QString& word) { return baseNameView(word).toString(); }

qsizetype CommandWrappers::skipOptions(ShellWords words, qsizetype start, OptionSet valued)
{
    qsizetype i = start;
    const qsizetype n = qsizetype(words.size());
    while (i < n) {
        const QString& w = words[size_t(i)];
        if (w == u"--")
            return i + 1;
        if (!w.startsWith(u'-') || w == u"-")
            return i;
        const qsizetype eq = w.indexOf(u'=');
        const QStringView name = eq < 0 ? QStringView(w) : QStringView(w).first(eq);
        i += (eq < 0 && contains(valued, name)) ? 2 : 1;
    }
    return i;
}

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
    return {std::nullopt, index + 2};
}

std::optional<qsizetype> CommandWrappers::splitStringIndex(ShellWords words)
{
    for (size_t i = 0; i < words.size(); ++i)
        if (wrapIsSplitStringWord(words[i]))
            return qsizetype(i);
    return std::nullopt;
}

std::optional<QStringList> CommandWrappers::splitStringWords(ShellWords words)
{
    const auto index = splitStringIndex(words);
    if (!index)
        return std::nullopt;
    const SplitString split = splitStringValue(words, *index);
    if (!split.value)
        return QStringList();
    QString text = *split.value;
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
    if (name == u"command" || name == u"nohup")
        return WrapperOptions{{}, 0, false};
    if (name == u"exec")
        return WrapperOptions{kWrapExecValued, 0, false};
    if (name == u"env")
        return WrapperOptions{kWrapEnvValued, 0, true};
    if (name == u"sudo")
        return WrapperOptions{kWrapSudoValued, 0, false};
    if (name == u"nice")
        return WrapperOptions{kWrapNiceValued, 0, false};
    if (name == u"timeout")
        return WrapperOptions{kWrapTimeoutValued, 1, false};
    if (name == u"time")
        return WrapperOptions{kWrapTimeValued, 0, false};
    if (name == u"stdbuf")
        return WrapperOptions{kWrapStdbufValued, 0, false};
    return std::nullopt;
}

qsizetype CommandWrappers::wrappedCommandStart(ShellWords rest, const WrapperOptions& options)
{
    qsizetype k = skipOptions(rest, 0, options.valued);
    if (options.skipsAssignments) {
        while (k < qsizetype(rest.size()) && isAssignment(rest[size_t(k)]))
            ++k;
    }
    return k + options.extraWords;
}

std::optional<qsizetype> CommandWrappers::effectiveCommandIndex(ShellWords words, qsizetype offset)
{
    for (;;) {
        const qsizetype i = commandWordIndex(words);
        if (i >= qsizetype(words.size()))
            return std::nullopt;
        const auto options = wrapperOptions(baseNameView(words[size_t(i)]));
        if (!options)
            return offset + i;
        const ShellWords rest = dropFirst(words, i + 1);
        const qsizetype k = wrappedCommandStart(rest, *options);
        words = dropFirst(rest, k);
        offset += i + 1 + k;
    }
}

namespace {

QStringList wrapInner(ShellWords words)
{
    // Each wrapper hands on to the words after it: a loop, so no chain of wrappers is too long
    // to follow.
    for (;;) {
        const qsizetype i = CommandWrappers::commandWordIndex(words);
        if (i >= qsizetype(words.size()))
            return {};
        const QStringView name = CommandWrappers::baseNameView(words[size_t(i)]);
        const ShellWords rest = dropFirst(words, i + 1);
        const qsizetype n = qsizetype(rest.size());

        if (wrapIn(kWrapShellNames, name)) {
            qsizetype k = 0;
            while (k < n) {
                const QString& w = rest[size_t(k)];
                if (w == u"--" || !w.startsWith(u'-'))
                    return {};
                if (wrapIn(kWrapShellValued, w)) {
                    k += 2;
                    continue;
                }
                if (!w.startsWith(u"--") && QStringView(w).sliced(1).contains(u'c')) {
                    if (k + 1 < n)
                        return {rest[size_t(k + 1)]};
                    return {};
                }
                ++k;
            }
            return {};
        }
        if (name == u"eval") {
            if (rest.empty())
                return {};
            return {joinWords(rest)};
        }
        if (name == u"env") {
            if (const auto index = CommandWrappers::splitStringIndex(rest)) {
                const CommandWrappers::SplitString split = CommandWrappers::splitStringValue(rest, *index);
                if (!split.value)
                    return {};
                QString text = *split.value;
                const ShellWords after = dropFirst(rest, split.afterIndex);
                if (!after.empty())
                    text += u' ' + joinWords(after);
                return {text};
            }
            const auto options = CommandWrappers::wrapperOptions(u"env");
            words = dropFirst(rest, CommandWrappers::wrappedCommandStart(rest, *options));
            continue;
        }
        if (name == u"command") {
            qsizetype k = 0;
            while (k < n) {
                const QString& w = rest[size_t(k)];
                if (w == u"--") {
                    ++k;
                    break;
                }
                if (w == u"-v" || w == u"-V")
                    return {};
                if (w == u"-p") {
                    ++k;
                    continue;
                }
                break;
            }
            words = dropFirst(rest, k);
            continue;
        }
        // stdbuf and builtin run the command after them as much as the others do: "stdbuf -oL
        // bash -c x" and "builtin eval x" run x.
        if (name == u"exec" || name == u"sudo" || name == u"nice" || name == u"timeout" || name == u"time"
            || name == u"nohup" || name == u"stdbuf") {
            const auto options = CommandWrappers::wrapperOptions(name);
            words = dropFirst(rest, CommandWrappers::wrappedCommandStart(rest, *options));
            continue;
        }
        if (name == u"builtin") {
            words = !rest.empty() && rest[0] == u"--" ? dropFirst(rest, 1) : rest;
            continue;
        }
        if (name == u"coproc") {
            words = rest;
            continue;
        }
        if (name == u"xargs") {
            const ShellWords command = dropFirst(rest, CommandWrappers::skipOptions(rest, 0, kWrapXargsValued));
            if (command.empty())
                return {};
            return {joinWords(command)};
        }
        if (name == u"rg") {
            // ripgrep runs the program of --pre on every file it searches, and that of
            // --hostname-bin once.
            QStringList out;
            for (qsizetype k = 0; k < n; ++k) {
                const QString& w = rest[size_t(k)];
                if (w == u"--")
                    break;
                for (QStringView option : {QStringView(u"--pre"), QStringView(u"--hostname-bin")}) {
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
            while (k < n) {
                if (!wrapIn(kWrapFindExecActions, rest[size_t(k)])) {
                    ++k;
                    continue;
                }
                qsizetype end = k + 1;
                while (end < n && rest[size_t(end)] != u";" && rest[size_t(end)] != u"+" && rest[size_t(end)] != u"\\;")
                    ++end;
                QString command;
                for (qsizetype j = k + 1; j < end; ++j) {
                    const QString& w = rest[size_t(j)];
                    if (w == u"{}" || w.isEmpty())
                        continue;
                    if (!command.isEmpty())
                        command += u' ';
                    command += w;
                }
                if (!command.isEmpty())
                    out.append(command);
                k = end + 1;
            }
            return out;
        }
        return {};
    }
}

} // namespace

QStringList CommandWrappers::innerCommands(ShellWords words) { return wrapInner(words); }

QStringList CommandWrappers::effectiveCommand(ShellWords words)
{
    // "command -v x" and "sudo -l x" only name x: nothing runs.
    for (ShellWords rest = words;;) {
        const qsizetype i = commandWordIndex(rest);
        if (i >= qsizetype(rest.size()))
            return {};
        const QStringView name = baseNameView(rest[size_t(i)]);
        const auto options = wrapperOptions(name);
        if (!options)
            break;
        const ShellWords after = dropFirst(rest, i + 1);
        const qsizetype start = wrappedCommandStart(after, *options);
        for (qsizetype k = 0; k < std::min(start, qsizetype(after.size())); ++k) {
            const QString& option = after[size_t(k)];
            const bool names = name == u"command"
                ? option.startsWith(u'-') && !option.startsWith(u"--") && (option.contains(u'v') || option.contains(u'V'))
                : name == u"sudo" && (option == u"--list" || (option.startsWith(u'-') && !option.startsWith(u"--")
                                                               && option.contains(u'l')));
            if (names)
                return {};
        }
        rest = dropFirst(after, start);
    }
    const auto index = effectiveCommandIndex(words, 0);
    if (!index)
        return {};
    QStringList out;
    for (qsizetype i = *index; i < qsizetype(words.size());) {
        switch (redirectionKind(words[size_t(i)])) {
        case RedirectionKind::attachedTarget:
            ++i;
            break;
        case RedirectionKind::separateTarget:
            i += 2;
            break;
        case RedirectionKind::none:
            out.append(words[size_t(i)]);
            ++i;
            break;
        }
    }
    return out;
}

} // namespace quillmar::policy

/*
 * Works out which texts a command hands to a shell as data, so that they can be read as commands
 * in their turn. Each search takes a text with its tokens and returns plain strings in the order
 * found; the overloads without tokens tokenize first. The tokens must come from that same text,
 * because separator offsets are used to slice it. The pipe search cuts the text into raw stages,
 * tokenizes each again, and pairs a stage that reads its script from standard input with what the
 * stage before it prints. No state outlives a call.
 */
#include "QuillmarCore/Policy/ShellFeeds.h"

#include "QuillmarCore/Policy/ShellCharacters.h"
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QHash>

#include <array>

namespace quillmar::policy {

namespace {

// Operands that name standard input itself: a shell given one of these as its script file still
// runs what is piped in. The match is exact, so another spelling of the same path counts as an
// ordinary file.
constexpr std::array<QStringView, 4> kFeedStdinScriptPaths = {u"-", u"/dev/stdin", u"/dev/fd/0", u"/proc/self/fd/0"};

bool feedIsStdinPath(QStringView word)
{
    for (QStringView path : kFeedStdinScriptPaths)
        if (path == word)
            return true;
    return false;
}

// Steps past the wrappers, then walks the shell's own words until one decides. "bash -x" runs out
// of words, so the script comes from standard input; "bash -x run.sh" stops at "run.sh", so it
// does not.
bool feedReads(ShellWords words)
{
    // `held` keeps the words env's split string produced.
    QStringList held;
    const CommandWrappers::Unwrapped carried = CommandWrappers::unwrap(words, {&held, false, false});
    if (carried.command.empty())
        return false;
    const QStringView name = CommandWrappers::baseNameView(carried.command[0]);
    if (!CommandWrappers::isShellName(name))
        return false;
    const ShellWords rest = dropFirst(carried.command, 1);
    const qsizetype n = qsizetype(rest.size());
    qsizetype k = 0;
    while (k < n) {
        const QString& w = rest[size_t(k)];
        // A cluster of short options holding "c", such as "-ec", takes the script from an
        // argument, which leaves standard input as mere data. Long options are kept out of the
        // test, since a name like "--norc" has a "c" too.
        if (w.startsWith(u'-') && !w.startsWith(u"--") && QStringView(w).sliced(1).contains(u'c'))
            return false;
        if (w == u"-s")
            return true;
        // The option's value goes with it; left in place, it would be taken for the script operand
        // below.
        if (CommandWrappers::contains(CommandWrappers::shellValuedOptions(), w)) {
            k += 2;
            continue;
        }
        // Nothing after "--" is an option: the next word is the script file, and with no next word
        // the shell falls back to standard input.
        if (w == u"--")
            return k + 1 >= n || feedIsStdinPath(rest[size_t(k + 1)]);
        if (w.startsWith(u'-') && w != u"-") {
            ++k;
            continue;
        }
        // The first operand is the script file, and the words after it are the script's arguments,
        // so the walk ends here.
        return feedIsStdinPath(w);
    }
    return true;
}

// Builds a text that covers what printf may print, not its exact output. For the words '%s\n',
// 'ls' and 'rm x' it gives "ls" and a line feed from the format, then the unused 'rm x', then all
// the words joined as written. The caller must pass at least the format, as `rest[0]` is read
// unchecked.
QString feedPrintf(ShellWords rest)
{
    const QString format = ShellTokenizer::decodeEscapes(rest[0]);
    const ShellWords args = dropFirst(rest, 1);
    size_t index = 0;
    QString output;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        if (c == u'%' && i + 1 < n) {
            const QChar conversion = format[i + 1];
            if (conversion == u'%') {
                output += u'%';
                ++i;
                continue;
            }
            if (conversion == u's' || conversion == u'b') {
                // A conversion without an argument prints nothing, as in the shell. `index` still
                // moves on and may pass the end, which just leaves the loop over unused arguments
                // empty.
                const QString argument = index < args.size() ? args[index] : QString();
                ++index;
                output += conversion == u'b' ? ShellTokenizer::decodeEscapes(argument) : argument;
                ++i;
                continue;
            }
        }
        // Any other conversion, "%d" for one, stays as written and uses up no argument; its
        // argument then shows up among the unused ones or in the joined words.
        output += c;
    }
    QStringList lines{output};
    for (size_t k = index; k < args.size(); ++k)
        lines.append(args[k]);
    // The words as written come last, so text that the reading above alters or misplaces can still
    // be found in the result.
    lines.append(joinWords(rest));
    return lines.join(u'\n');
}

std::optional<QString> feedPrinted(ShellWords words)
{
    // Past the wrappers to the command that prints; `held` keeps the words env's split
    // string produced.
    QStringList held;
    const CommandWrappers::Unwrapped carried = CommandWrappers::unwrap(words, {&held, true, false});
    if (carried.command.empty() || carried.namesOnly)
        return std::nullopt;
    const QStringView name = CommandWrappers::baseNameView(carried.command[0]);
    ShellWords rest = dropFirst(carried.command, 1);

    if (!rest.empty() && rest[0] == u"--")
        rest = dropFirst(rest, 1);
    if (name == u"echo") {
        // Flag words are read from the left and the last "e" or "E" wins: "-e" then "-nE" leaves
        // escapes alone. A lone "-" is text to print; the size test is needed because an empty
        // cluster passes `isEchoFlagCluster`.
        bool decode = false;
        while (!rest.empty() && rest[0].startsWith(u'-') && rest[0].size() >= 2
               && ShellFeeds::isEchoFlagCluster(QStringView(rest[0]).sliced(1))) {
            for (QChar c : QStringView(rest[0]).sliced(1)) {
                if (c == u'e')
                    decode = true;
                else if (c == u'E')
                    decode = false;
            }
            rest = dropFirst(rest, 1);
        }
        const QString joined = joinWords(rest);
        return decode ? ShellTokenizer::decodeEscapes(joined) : joined;
    }
    if (name == u"printf") {
        if (rest.empty())
            return std::nullopt;
        return feedPrintf(rest);
    }
    return std::nullopt;
}

} // namespace

bool ShellFeeds::readsScriptFromStdin(ShellWords words) { return feedReads(words); }

std::optional<QString> ShellFeeds::printedText(ShellWords words) { return feedPrinted(words); }

bool ShellFeeds::isEchoFlagCluster(QStringView text)
{
    for (QChar c : text)
        if (c != u'n' && c != u'e' && c != u'E')
            return false;
    return true;
}

QList<QStringList> ShellFeeds::pipelines(QStringView text)
{
    return pipelines(text, ShellTokenizer::separators(text));
}

// Walks the separators once, keeping where the current stage began. "a | b; c" gives the stages
// "a" and "b", closes that pipeline at ";", and drops "c" because a single stage pipes nothing.
QList<QStringList> ShellFeeds::pipelines(QStringView text, const QList<ShellSeparator>& separators)
{
    QList<QStringList> result;
    QStringList pipeline;
    qsizetype stageStart = 0;

    const auto endStage = [&](qsizetype at) {
        const QStringView stage = shell::trimmedHorizontal(text.sliced(stageStart, at - stageStart));
        // An empty stage is left out, so neighbours in the list are always stages with text.
        if (!stage.isEmpty())
            pipeline.append(stage.toString());
    };
    const auto endPipeline = [&] {
        if (pipeline.size() >= 2)
            result.append(pipeline);
        pipeline.clear();
    };

    // The separators as the tokenizer reads them: "|" and "|&" join stages; "||", "&&", ";",
    // "&" and line feeds end a pipeline.
    for (const ShellSeparator& separator : separators) {
        // Skips a separator that begins inside what was already passed, which keeps the length
        // sliced in `endStage` from going negative.
        if (separator.start < stageStart)
            continue;
        const QStringView chars = text.sliced(separator.start, separator.end - separator.start);
        // The tokenizer records a run of separator characters as one, so the run is searched
        // rather than compared. A "&" ends a pipeline except as part of "|&".
        const bool ends = chars.contains(u';') || chars.contains(u'\n') || chars.contains(u"||")
            || chars.contains(u"&&") || (chars.contains(u'&') && !chars.contains(u"|&"));
        // Parentheses and braces alone neither join nor end stages; they stay inside the stage's
        // text.
        if (!ends && !chars.contains(u'|'))
            continue;
        endStage(separator.start);
        if (ends)
            endPipeline();
        stageStart = separator.end;
    }
    endStage(text.size());
    endPipeline();
    return result;
}

QStringList ShellFeeds::pipedIntoShell(QStringView text)
{
    // A pipeline needs a "|".
    if (!text.contains(u'|'))
        return {};
    return pipedIntoShell(text, ShellTokenizer::tokenize(text));
}

QStringList ShellFeeds::pipedIntoShell(QStringView text, const ShellTokens& tokens)
{
    if (!text.contains(u'|'))
        return {};
    QStringList result;
    for (const QStringList& pipeline : pipelines(text, tokens.separators)) {
        // Each stage is compared with the one directly before it, so "echo x | cat | sh" yields
        // nothing: the stage feeding the shell is "cat", whose output is not known.
        for (qsizetype s = 1; s < pipeline.size(); ++s) {
            const ShellTokens stage = ShellTokenizer::tokenize(pipeline[s]);
            // Stages are raw text with their quotes, hence the new tokenizing. One stage can still
            // hold several segments; the first is taken as the reader here, the last of the
            // previous stage as the printer.
            if (stage.segments.isEmpty() || !readsScriptFromStdin(shellWords(stage.segments.first())))
                continue;
            const ShellTokens previous = ShellTokenizer::tokenize(pipeline[s - 1]);
            if (previous.segments.isEmpty())
                continue;
            if (auto printed = printedText(shellWords(previous.segments.last())))
                result.append(*printed);
        }
    }
    return result;
}

QStringList ShellFeeds::hereStringsIntoShell(QStringView text)
{
    // A "<<<" word takes three "<", escaped ones included.
    if (text.count(u'<') < 3)
        return {};
    return hereStringsIntoShell(text, ShellTokenizer::tokenize(text));
}

QStringList ShellFeeds::hereStringsIntoShell(QStringView text, const ShellTokens& tokens)
{
    if (text.count(u'<') < 3)
        return {};
    QStringList result;
    for (qsizetype s = 0; s < tokens.segments.size(); ++s) {
        const QStringList& segment = tokens.segments[s];
        for (qsizetype k = 0; k < segment.size(); ++k) {
            if (!ShellTokenizer::hereString(tokens, s, k))
                continue;
            // The operator may follow a descriptor number: only "0" (standard input) feeds the
            // command. The string is glued to the operator or the next word.
            const QString& word = segment[k];
            // In "0<<<ls" the operator is at 1 and the word before it is "0"; in "3<<<ls" it is
            // "3", and the segment is given up.
            const qsizetype op = word.indexOf(QStringLiteral("<<<"));
            if (op > 0 && word.left(op) != u"0")
                break;
            const QStringList before = segment.mid(0, k);
            const QString glued = word.mid(op + 3);
            const bool alone = glued.isEmpty();
            // The words before the operator must form the shell command. An operator that ends the
            // segment with nothing glued to it has no string to report.
            if (!before.isEmpty() && !(alone && k + 1 >= segment.size())
                && readsScriptFromStdin(shellWords(before)))
                result.append(alone ? segment[k + 1] : glued);
            // Only the first here-string word of a segment is looked at.
            break;
        }
    }
    return result;
}

std::optional<QString> ShellFeeds::variableReference(QStringView word)
{
    if (!word.startsWith(u'$'))
        return std::nullopt;
    QStringView name = word.sliced(1);
    if (name.startsWith(u'{') && name.endsWith(u'}') && name.size() >= 2)
        name = name.sliced(1, name.size() - 2);
    if (!shell::isValidName(name))
        return std::nullopt;
    return name.toString();
}

namespace {

// Accepts values that stay one word when put back into a command text and tokenized again: blanks,
// quotes and operators are refused, and so is an empty value.
bool feedIsPlainValue(QStringView value)
{
    if (value.isEmpty())
        return false;
    qsizetype i = 0;
    while (i < value.size()) {
        const shell::Scalar s = shell::scalarAt(value, i);
        const bool ok = s.value == U'_' || s.value == U'.' || s.value == U'/' || s.value == U'-'
            || shell::isLetter(s.value) || shell::isNumber(s.value);
        if (!ok)
            return false;
        // Steps by whole code points, so a letter outside the basic plane is judged once and not
        // as two surrogates.
        i += s.length;
    }
    return true;
}

} // namespace

QStringList ShellFeeds::indirectCommands(QStringView text) { return indirectCommands(text, ShellTokenizer::tokenize(text)); }

QStringList ShellFeeds::indirectCommands(QStringView text, const ShellTokens& tokens)
{
    // A variable as the command word needs a "$".
    if (!text.contains(u'$'))
        return {};
    QStringList result;
    QHash<QString, QString> variables;
    // Segments are read in order, so a variable counts only for commands after its assignment. In
    // "x=rm; $x -r d" the first segment stores x as "rm" and the second becomes "rm -r d".
    for (const QStringList& segment : tokens.segments) {
        const ShellWords words = shellWords(segment);
        // A segment with a command word is only searched for a reference. Assignments in front of
        // a command are not stored, as the shell keeps them for that command alone.
        if (CommandWrappers::commandWordIndex(words) < segment.size()) {
            const auto r = CommandWrappers::effectiveCommandIndex(words, 0);
            if (!r || *r >= segment.size())
                continue;
            const auto name = variableReference(segment[*r]);
            if (!name)
                continue;
            const auto value = variables.constFind(*name);
            if (value == variables.constEnd())
                continue;
            // Words before the reference, such as wrappers, are kept, so the new text is unwrapped
            // again when it is analysed.
            QStringList expanded = segment.mid(0, *r);
            expanded.append(*value);
            expanded.append(segment.mid(*r + 1));
            result.append(expanded.join(u' '));
            continue;
        }
        for (const QString& word : segment) {
            const qsizetype eq = word.indexOf(u'=');
            if (eq < 0)
                continue;
            const QStringView name = QStringView(word).first(eq);
            const QStringView value = QStringView(word).sliced(eq + 1);
            if (shell::isValidName(name) && feedIsPlainValue(value))
                variables.insert(name.toString(), value.toString());
        }
    }
    return result;
}

} // namespace quillmar::policy

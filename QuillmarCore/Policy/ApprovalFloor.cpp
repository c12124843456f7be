#include "QuillmarCore/Policy/ApprovalFloor.h"

#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/CommandWrappers.h"
#include "QuillmarCore/Policy/RegexCache.h"
#include "QuillmarCore/Policy/ShellCharacters.h"
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <functional>

namespace quillmar::policy {

namespace {

constexpr auto kFloorOptions = QRegularExpression::CaseInsensitiveOption
    | QRegularExpression::DotMatchesEverythingOption | QRegularExpression::UseUnicodePropertiesOption;

// The start of a command: the start of the text, a line feed, a backquote or "$(", then an
// optional sudo with option words, env with assignments, and exec, nohup, setsid or time.
const QString& floorLeadIn()
{
    static const QString leadIn = QStringLiteral(
        R"re((?:^|[\n`]|\$\()\s*(?:sudo\s+(?:-[^\s]+\s+)*)?(?:env\s+(?:\w+=\S*\s+)*)?(?:(?:exec|nohup|setsid|time)\s+)*\s*)re");
    return leadIn;
}

QString floorRecursiveDelete(const QString& targets)
{
    return QStringLiteral(R"re(rm\s+(-[^\s]*\s+)*)re") + QStringLiteral(R"re((?:["'](?:)re")
        + targets + QStringLiteral(R"re()["']|(?:)re") + targets + QStringLiteral(R"re()(?:\s|$|[)`;|&])))re");
}

const QString kFloorTerminalEscape = QStringLiteral(R"re(\x{1B}\[[0-9;?]*[ -/]*[@-~])re");
const QString kFloorContinuation = QStringLiteral(R"re(\\\r?\n)re");
const QString kFloorEscape = QStringLiteral(R"re(\\([^\n]))re");
const QString kFloorEmptyQuotes = QStringLiteral(R"re(''|"")re");
const QString kFloorIfs = QStringLiteral(R"re(\$\{IFS\b[^}]*\}|\$IFS\b)re");

// The normalisation's patterns, compiled once.
struct FloorSteps {
    std::optional<QRegularExpression> terminalEscape = boundedExpression(kFloorTerminalEscape, kFloorOptions);
    std::optional<QRegularExpression> continuation = boundedExpression(kFloorContinuation, kFloorOptions);
    std::optional<QRegularExpression> escape = boundedExpression(kFloorEscape, kFloorOptions);
    std::optional<QRegularExpression> emptyQuotes = boundedExpression(kFloorEmptyQuotes, kFloorOptions);
    std::optional<QRegularExpression> ifs = boundedExpression(kFloorIfs, kFloorOptions);
};

const FloorSteps& floorSteps()
{
    static const FloorSteps steps;
    return steps;
}

// Every match of a step replaced; a step that did not compile leaves the text and tells.
QString floorReplaced(const std::optional<QRegularExpression>& step, const QString& text, const QString& replacement,
                      bool* incomplete)
{
    if (!step) {
        if (incomplete)
            *incomplete = true;
        return text;
    }
    return boundedReplace(*step, text, replacement, incomplete);
}

bool floorIsAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// The literal words the rules need, found in one pass over the text, its ASCII capitals read
// as small letters.
enum FloorWord : unsigned {
    kRm = 1u << 0,
    kMkfs = 1u << 1,
    kDd = 1u << 2,
    kOfDev = 1u << 3,
    kGreater = 1u << 4,
    kDev = 1u << 5,
    kForkBomb = 1u << 6,
    kKill = 1u << 7,
    kShutdown = 1u << 8,
    kInit = 1u << 9,
    kSystemctl = 1u << 10,
    kTelinit = 1u << 11,
    kSudo = 1u << 12,
};

char16_t floorFolded(QChar c)
{
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
}

unsigned floorWordsIn(const QString& input)
{
    unsigned found = 0;
    const QStringView text = input;
    const qsizetype n = text.size();
    const auto at = [&](qsizetype i, QStringView word) {
        if (n - i < word.size())
            return false;
        for (qsizetype k = 0; k < word.size(); ++k)
            if (floorFolded(text[i + k]) != word[k].unicode())
                return false;
        return true;
    };
    // A command's name stands at the start of a word, or after a "/" (its base name): a name
    // inside another word ("terraform", "--rm", "add") starts no command.
    const auto startsWord = [&](qsizetype i) {
        if (i == 0)
            return true;
        const char16_t before = floorFolded(text[i - 1]);
        return !((before >= u'a' && before <= u'z') || (before >= u'0' && before <= u'9') || before == u'_'
                 || before == u'-' || before == u'.');
    };
    // The command names the rules need, by their first letter.
    const auto commandAt = [&](qsizetype i, char16_t first) -> unsigned {
        struct Name {
            QStringView name;
            unsigned word;
        };
        static constexpr Name names[] = {
            {u"rm", kRm},          {u"reboot", kShutdown},     {u"mkfs", kMkfs},          {u"dd", kDd},
            {u"kill", kKill},      {u"shutdown", kShutdown},   {u"systemctl", kSystemctl}, {u"sudo", kSudo},
            {u"halt", kShutdown},  {u"poweroff", kShutdown},   {u"init", kInit},          {u"telinit", kTelinit},
        };
        for (const Name& name : names)
            if (name.name.front() == first && at(i, name.name))
                return name.word;
        return 0;
    };
    // What each ASCII character may begin; most begin nothing. A table rather than a switch:
    // one well-predicted test for most characters.
    enum Begins : unsigned char { kNothing, kCommandName, kOtherWord };
    static constexpr auto begins = [] {
        std::array<unsigned char, 0x80> out{};
        for (char16_t c : {u'r', u'm', u'd', u'k', u's', u'h', u'p', u'i', u't'})
            out[c] = kCommandName;
        for (char16_t c : {u'o', u'>', u'/', u':'})
            out[c] = kOtherWord;
        return out;
    }();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = floorFolded(text[i]);
        if (c >= 0x80 || begins[c] == kNothing)
            continue;
        if (begins[c] == kCommandName) {
            if (startsWord(i))
                found |= commandAt(i, c);
        } else if (c == u'>') {
            found |= kGreater;
        } else if (c == u'/') {
            if (at(i, u"/dev/"))
                found |= kDev;
        } else if (c == u':') {
            if (at(i, u":()"))
                found |= kForkBomb;
        } else if (at(i, u"of=/dev/")) {
            found |= kOfDev;
        }
    }
    return found;
}

// Literal words every match of the rule at `index` contains (any one of them, for the
// alternatives of the shutdown rule). Matching ignores case, and in compatibility form (NFKC)
// no character but an ASCII capital folds to an ASCII letter, so the text with ASCII letters
// lower-cased holds them whenever a rule can match.
bool floorMayMatch(qsizetype index, unsigned words)
{
    // By the rule's place in the table (read from an array: a switch here costs a jump the
    // processor cannot foresee, once per rule and text).
    static constexpr unsigned needs[] = {
        kRm, kRm, kRm, kMkfs, kDd | kOfDev, kGreater | kDev, kForkBomb, kKill, kShutdown, kInit, kSystemctl, kTelinit,
    };
    if (index < 0 || index >= qsizetype(std::size(needs)))
        return true;
    return (words & needs[index]) == needs[index];
}

// Texts nested deeper than this (substitutions, carried command strings) are not read.
constexpr int kFloorMaxNesting = 8;

// Some simple command of the tokens, or of a substitution in them, runs a command that reads
// its arguments as shell text again, past any wrappers in front of it ("sudo bash -c ...").
bool floorRunsReinterpreter(const ShellTokens& tokens, int depth)
{
    QStringList held;
    for (const QStringList& segment : tokens.segments) {
        const CommandWrappers::Unwrapped carried =
            CommandWrappers::unwrap(shellWords(segment), {.held = &held, .builtin = true});
        if (carried.command.empty() || carried.namesOnly)
            continue;
        QStringView name = carried.command.front();
        while (name.endsWith(u'/') && name.size() > 1)
            name.chop(1);
        if (ApprovalFloor::isReinterpreter(CommandWrappers::baseNameView(name).toString().toLower()))
            return true;
    }
    if (depth >= kFloorMaxNesting)
        return false;
    return std::any_of(tokens.substitutions.begin(), tokens.substitutions.end(), [&](const QString& body) {
        return floorRunsReinterpreter(ShellTokenizer::tokenize(body), depth + 1);
    });
}

// The part of a rule after the floor lead-in, or none for the two rules without it.
struct FloorRuleParts {
    ApprovalFloor::Rule rule;
    // Matched at the start of each command the text runs (see `FloorCommands`).
    std::optional<QString> commandPattern;
    // The rule's pattern, or its command pattern when it has one, compiled once (none when it
    // does not compile).
    std::optional<QRegularExpression> expression;
};

QString floorLowered(const QString& word)
{
    QString out = word;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(char16_t(c.unicode() + (u'a' - u'A')));
    return out;
}

bool floorHasCapital(const QStringList& words)
{
    return std::any_of(words.cbegin(), words.cend(), [](const QString& word) {
        return std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
    });
}

// Every command a text runs, from its command word on, as the tokenizer reads it: each simple
// command past the wrappers in front of it (by the one wrapper walk), in substitutions, in the
// command strings it carries (a shell's -c, eval, xargs, find -exec...) and after a line feed,
// backquote or "$(" in the quoted text of a command that does not only print or search it (it
// may hand that text to a shell). A command word is read by its base name, and wrappers are
// recognised whatever their case, as the rules ignore case.
class FloorCommands {
public:
    QStringList commands;
    // Some command runs sudo told to read the password from standard input ("sudo -S"), as
    // the command or as a wrapper of it.
    bool sudoStdin = false;
    // Nesting went deeper than is read: some command may be missing.
    bool incomplete = false;

    void readText(QStringView text, int depth) { readTokens(ShellTokenizer::tokenize(text), text, depth); }

    void readTokens(const ShellTokens& tokens, QStringView text, int depth)
    {
        for (const QStringList& segment : tokens.segments)
            readSegment(segment, depth);
        if (depth >= kFloorMaxNesting) {
            incomplete = incomplete || !tokens.substitutions.isEmpty();
        } else {
            for (const QString& body : tokens.substitutions)
                readText(body, depth + 1);
        }
        for (const ShellRange& range : tokens.quotedText)
            readQuoted(tokens, text, range, depth);
    }

private:
    void readSegment(const QStringList& segment, int depth)
    {
        addCarried(segment);
        if (floorHasCapital(segment)) {
            QStringList lowered;
            lowered.reserve(segment.size());
            for (const QString& word : segment)
                lowered.append(floorLowered(word));
            addCarried(lowered);
        }
        const QStringList inner = CommandWrappers::innerCommands(shellWords(segment));
        if (inner.isEmpty())
            return;
        if (depth >= kFloorMaxNesting) {
            incomplete = true;
            return;
        }
        for (const QString& text : inner)
            readText(text, depth + 1);
    }

    // One of sudo's options before the command it runs reads the password from standard
    // input: "-S" (or "-s": case is ignored as by every rule) or "--stdin"; an option's value
    // ("-p -s", a prompt) is none.
    static bool readsPasswordFromStdin(QStringView name, ShellWords options)
    {
        if (name.compare(u"sudo", Qt::CaseInsensitive) != 0)
            return false;
        for (size_t i = 0; i < options.size(); ++i) {
            const QString& option = options[i];
            if (CommandWrappers::contains(CommandWrappers::sudoValuedOptions(), option)) {
                ++i;
                continue;
            }
            if (option.compare(u"--stdin", Qt::CaseInsensitive) == 0)
                return true;
            if (option.startsWith(u"-s", Qt::CaseInsensitive)
                && (option.size() == 2 || !(option[2].isLetterOrNumber() || option[2] == u'_')))
                return true;
        }
        return false;
    }

    void addCarried(const QStringList& words)
    {
        QStringList held;
        // sudo is a wrapper: each one the walk passes, in front of the command or past others.
        const std::function<void(QStringView, ShellWords)> sudo = [this](QStringView name, ShellWords options) {
            sudoStdin = sudoStdin || readsPasswordFromStdin(name, options);
        };
        const CommandWrappers::Unwrapped carried =
            CommandWrappers::unwrap(shellWords(words), {.held = &held, .builtin = true, .onWrapper = &sudo});
        if (carried.command.empty() || carried.namesOnly)
            return;
        // Quoted where a word needs it, so "rm -rf '/ x'" names no root.
        QStringList run(carried.command.begin(), carried.command.end());
        const QStringView name = CommandWrappers::baseNameView(run.front());
        if (!name.isEmpty())
            run.front() = name.toString();
        const QString command = shellText(shellWords(run));
        if (!m_seen.contains(command)) {
            m_seen.insert(command);
            commands.append(command);
        }
    }

    // Quoted text given to a command that may run it: what follows a line feed, a backquote or
    // "$(" in it is read as commands.
    void readQuoted(const ShellTokens& tokens, QStringView text, ShellRange range, int depth)
    {
        if (range.end > text.size())
            return;
        const QStringView quoted = text.sliced(range.start, range.end - range.start);
        qsizetype from = -1;
        for (qsizetype i = 0; i < quoted.size() && from < 0; ++i) {
            if (quoted[i] == u'\n' || quoted[i] == u'`')
                from = i + 1;
            else if (quoted[i] == u'$' && i + 1 < quoted.size() && quoted[i + 1] == u'(')
                from = i + 2;
        }
        if (from < 0)
            return;
        // The simple command the quoted stretch belongs to is the last one begun before it.
        qsizetype owner = -1;
        for (qsizetype k = 0; k < tokens.segmentStarts.size() && k < tokens.segments.size(); ++k)
            if (tokens.segmentStarts[k] <= range.start)
                owner = k;
        if (owner >= 0 && ApprovalTriage::argumentsAreData(tokens.segments[owner]))
            return;
        if (depth >= kFloorMaxNesting) {
            incomplete = true;
            return;
        }
        readText(quoted.sliced(from), depth + 1);
    }

    QSet<QString> m_seen;
};

// "${NAME}" written as "$NAME" where that means the same (no name character follows): the
// tokenizer parts words at braces, and the rules read a variable's name.
QString floorUnbraced(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    const auto nameChar = [](QChar c) {
        return c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == u'$' && i + 2 < n && text[i + 1] == u'{') {
            qsizetype close = i + 2;
            while (close < n && nameChar(text[close]))
                ++close;
            const bool simple = close < n && text[close] == u'}' && shell::isValidName(QStringView(text).sliced(i + 2, close - i - 2));
            if (simple && (close + 1 >= n || !nameChar(text[close + 1]))) {
                out += u'$';
                out += QStringView(text).sliced(i + 2, close - i - 2);
                i = close;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

QString floorMasked(QStringView text, const ShellTokens& tokens)
{
    QString out = text.toString();
    for (const ShellRange& range : tokens.quotedText)
        std::fill(out.begin() + range.start, out.begin() + range.end, QChar(u' '));
    return out;
}

// The floor's rules with the part each matches at a command's start.
const QList<FloorRuleParts>& floorTable()
{
    static const QList<FloorRuleParts> table = [] {
        const QString root = QStringLiteral(R"re(/(?:(?:\.\.?)?/)*(?:\.\.?)?\**|/ \*)re");
        const QString system = QStringLiteral(
            R"re(/home|/home/\*|/root|/root/\*|/etc|/etc/\*|/usr|/usr/\*|/var|/var/\*|/bin|/bin/\*|/sbin|/sbin/\*|/boot|/boot/\*|/lib|/lib/\*)re");
        const QString home = QStringLiteral(R"re((?:~|\$\{?HOME\}?)(?:/?|/\*)?)re");
        const QString& lead = floorLeadIn();
        const auto led = [&](const QString& body, const char16_t* reason) {
            return FloorRuleParts{{lead + body, QString::fromUtf16(reason), false}, u"^(?:" + body + u')', std::nullopt};
        };
        const auto anywhere = [](const char16_t* pattern, const char16_t* reason) {
            return FloorRuleParts{{QString::fromUtf16(pattern), QString::fromUtf16(reason), true}, std::nullopt, std::nullopt};
        };
        QList<FloorRuleParts> rules{
            led(floorRecursiveDelete(root), u"recursive delete of root filesystem"),
            led(floorRecursiveDelete(system), u"recursive delete of system directory"),
            led(floorRecursiveDelete(home), u"recursive delete of home directory"),
            led(QStringLiteral(R"re(mkfs(\.[a-z0-9]+)?\b)re"), u"format filesystem (mkfs)"),
            led(QStringLiteral(R"re(dd\b[^\n]*\bof=/dev/(sd|nvme|hd|mmcblk|vd|xvd)[a-z0-9]*)re"), u"dd to raw block device"),
            anywhere(uR"re(>\s*/dev/(sd|nvme|hd|mmcblk|vd|xvd)[a-z0-9]*\b)re", u"redirect to raw block device"),
            anywhere(uR"re(:\(\)\s*\{\s*:\s*\|\s*:\s*&\s*\}\s*;\s*:)re", u"fork bomb"),
            led(QStringLiteral(R"re(kill\s+(-[^\s]+\s+)*-1\b)re"), u"kill all processes"),
            led(QStringLiteral(R"re((shutdown|reboot|halt|poweroff)\b)re"), u"system shutdown/reboot"),
            led(QStringLiteral(R"re(init\s+[06]\b)re"), u"init 0/6 (shutdown/reboot)"),
            led(QStringLiteral(R"re(systemctl\s+(poweroff|reboot|halt|kexec)\b)re"), u"systemctl poweroff/reboot"),
            led(QStringLiteral(R"re(telinit\s+[06]\b)re"), u"telinit 0/6 (shutdown/reboot)"),
        };
        for (FloorRuleParts& parts : rules)
            parts.expression = boundedExpression(parts.commandPattern.value_or(parts.rule.pattern), kFloorOptions);
        return rules;
    }();
    return table;
}

} // namespace

const QList<ApprovalFloor::Rule>& ApprovalFloor::rules()
{
    static const QList<Rule> table = [] {
        QList<Rule> out;
        for (const FloorRuleParts& parts : floorTable())
            out.append(parts.rule);
        return out;
    }();
    return table;
}

bool ApprovalFloor::isReinterpreter(QStringView commandName)
{
    static constexpr std::array<QStringView, 8> names = {u"eval", u"sh",     u"bash", u"zsh",
                                                         u"ksh",  u"dash",   u"source", u"."};
    for (QStringView name : names)
        if (name == commandName)
            return true;
    return false;
}

namespace {

// What a text holds that a step of the normalisation removes, read in one pass.
struct FloorTextFacts {
    bool nul = false;
    bool escape = false;
    bool nonAscii = false;
    bool backslash = false;
    bool emptyQuotes = false;
    bool dollar = false;

    explicit FloorTextFacts(const QString& text)
    {
        // Most characters are none of these: one test of a table tells.
        static constexpr auto marked = [] {
            std::array<bool, 0x80> out{};
            for (char16_t u : {u'\0', u'\x1B', u'\\', u'$', u'\'', u'"'})
                out[u] = true;
            return out;
        }();
        QChar previous;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x80 && !marked[u]) {
                previous = c;
                continue;
            }
            if (u >= 0x80)
                nonAscii = true;
            else if (u == 0)
                nul = true;
            else if (u == 0x1B)
                escape = true;
            else if (u == u'\\')
                backslash = true;
            else if (u == u'$')
                dollar = true;
            else if ((u == u'\'' || u == u'"') && previous == c)
                emptyQuotes = true;
            previous = c;
        }
    }
};

} // namespace

QString ApprovalFloor::normalized(const QString& input, bool* incomplete)
{
    const FloorTextFacts facts(input);
    // Nothing to undo: the text stays as it is (shared, not copied).
    if (!facts.nul && !facts.escape && !facts.nonAscii && !facts.backslash && !facts.emptyQuotes && !facts.dollar)
        return input;
    QString text = input;
    if (facts.nul)
        text.remove(QChar(u'\0'));
    const FloorSteps& steps = floorSteps();
    // Each step is skipped when the text cannot hold what it removes; the result is the same.
    if (text.contains(QChar(0x1B)))
        text = floorReplaced(steps.terminalEscape, text, QString(), incomplete);
    if (!floorIsAscii(text))
        text = text.normalized(QString::NormalizationForm_KC);
    if (text.contains(u'\\')) {
        text = floorReplaced(steps.continuation, text, QString(), incomplete);
        text = floorReplaced(steps.escape, text, QStringLiteral("$1"), incomplete);
    }
    const bool emptyQuotes = [&] {
        for (qsizetype i = 1; i < text.size(); ++i)
            if ((text[i] == u'\'' || text[i] == u'"') && text[i - 1] == text[i])
                return true;
        return false;
    }();
    if (emptyQuotes)
        text = floorReplaced(steps.emptyQuotes, text, QString(), incomplete);
    if (text.contains(u'$') && text.contains(u"ifs", Qt::CaseInsensitive))
        text = floorReplaced(steps.ifs, text, QStringLiteral(" "), incomplete);
    return text;
}

ApprovalFloor::Inspection ApprovalFloor::inspect(const QString& input)
{
    Inspection out;
    const QString text = normalized(input, &out.incomplete);
    if (text.isEmpty())
        return out;
    const auto matches = [&](const std::optional<QRegularExpression>& expression, const QString& subject) {
        const RegexSearch result = expression ? boundedSearch(*expression, subject) : RegexSearch::failed;
        if (result == RegexSearch::failed)
            out.incomplete = true;
        return result == RegexSearch::match;
    };

    const unsigned words = floorWordsIn(text);
    // Worked out only when a rule that needs them may match: the tokens, whether a command
    // reads its arguments as shell text again, the quote-masked text and the commands run.
    std::optional<ShellTokens> tokens;
    const auto tokenized = [&]() -> const ShellTokens& {
        if (!tokens)
            tokens = ShellTokenizer::tokenize(text);
        return *tokens;
    };
    std::optional<bool> reinterpreted;
    std::optional<QString> masked;
    std::optional<FloorCommands> commands;
    const auto readCommands = [&]() -> const FloorCommands& {
        if (!commands) {
            commands.emplace();
            if (text.contains(u"${")) {
                const QString unbraced = floorUnbraced(text);
                commands->readText(unbraced, 0);
            } else {
                commands->readTokens(tokenized(), text, 0);
            }
            out.incomplete = out.incomplete || commands->incomplete;
        }
        return *commands;
    };
    if ((words & kSudo) && readCommands().sudoStdin) {
        out.reason = QStringLiteral("sudo password guessing via stdin (sudo -S)");
        return out;
    }
    const QList<FloorRuleParts>& table = floorTable();
    for (qsizetype i = 0; i < table.size(); ++i) {
        const Rule& rule = table[i].rule;
        // A rule whose words the text does not hold cannot match it; masking only blanks text
        // out and the commands are read from the text, so the text decides for all.
        if (!floorMayMatch(i, words))
            continue;
        if (table[i].commandPattern) {
            for (const QString& command : readCommands().commands) {
                if (matches(table[i].expression, command)) {
                    out.reason = rule.reason;
                    return out;
                }
            }
            continue;
        }
        if (!reinterpreted)
            reinterpreted = floorRunsReinterpreter(tokenized(), 0);
        const bool useMasked = rule.quoteMasked && !*reinterpreted;
        if (useMasked && !masked)
            masked = floorMasked(text, tokenized());
        if (matches(table[i].expression, useMasked ? *masked : text)) {
            out.reason = rule.reason;
            return out;
        }
    }
    return out;
}

std::optional<QString> ApprovalFloor::blockReason(const QString& text) { return inspect(text).reason; }

std::optional<ApprovalFloor::Block> ApprovalFloor::check(const QString& text)
{
    if (auto reason = blockReason(text))
        return Block{*reason};
    return std::nullopt;
}

bool ApprovalFloor::invokesReinterpreter(QStringView text)
{
    return floorRunsReinterpreter(ShellTokenizer::tokenize(text), 0);
}

QString ApprovalFloor::maskQuotedText(QStringView text) { return floorMasked(text, ShellTokenizer::tokenize(text)); }

} // namespace quillmar::policy

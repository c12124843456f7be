#include "QuillmarCore/Policy/AgentsPolicyLoader.h"

#include "QuillmarCore/Policy/LiteralPattern.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QUILLMAR_LOGGING_CATEGORY(lcPolicyFile, QUILLMAR_LOG_CORE, "policy-file")

using namespace Qt::StringLiterals;

namespace quillmar::policy {

namespace {

struct Verb {
    QStringView phrase;
    PolicyVerdict verdict;
};

// Tried longest first; phrases of equal length keep this order.
const std::array<Verb, 18>& policyVerbs()
{
    static const std::array<Verb, 18> verbs = [] {
        std::array<Verb, 18> table{{
            {u"require biometrics", PolicyVerdict::askWithBiometrics},
            {u"require approval", PolicyVerdict::askWithBiometrics},
            {u"auto-approve", PolicyVerdict::autoApprove},
            {u"auto approve", PolicyVerdict::autoApprove},
            {u"always ask", PolicyVerdict::ask},
            {u"biometrics", PolicyVerdict::askWithBiometrics},
            {u"face id", PolicyVerdict::askWithBiometrics},
            {u"confirm", PolicyVerdict::ask},
            {u"approve", PolicyVerdict::autoApprove},
            {u"faceid", PolicyVerdict::askWithBiometrics},
            {u"forbid", PolicyVerdict::autoReject},
            {u"reject", PolicyVerdict::autoReject},
            {u"allow", PolicyVerdict::autoApprove},
            {u"block", PolicyVerdict::autoReject},
            {u"never", PolicyVerdict::autoReject},
            {u"deny", PolicyVerdict::autoReject},
            {u"auto", PolicyVerdict::autoApprove},
            {u"ask", PolicyVerdict::ask},
        }};
        std::stable_sort(table.begin(), table.end(),
                         [](const Verb& a, const Verb& b) { return a.phrase.size() > b.phrase.size(); });
        return table;
    }();
    return verbs;
}

struct RiskClassWord {
    QStringView word;
    RiskClass riskClass;
};

constexpr std::array<RiskClassWord, 11> riskClassWords{{
    {u"reads", RiskClass::read},
    {u"read", RiskClass::read},
    {u"installs", RiskClass::install},
    {u"install", RiskClass::install},
    {u"execution", RiskClass::execute},
    {u"execute", RiskClass::execute},
    {u"writes", RiskClass::write},
    {u"write", RiskClass::write},
    {u"network", RiskClass::network},
    {u"networks", RiskClass::network},
    {u"destructive", RiskClass::destructive},
}};

constexpr std::array<QStringView, 10> knownActionKinds{
    u"deploy", u"test", u"shell", u"push", u"commit", u"merge", u"build", u"run", u"install", u"publish",
};

// Only the space and the tab separate the parts of a line. A no-break, thin or zero-width space
// pasted from a web page belongs to the text beside it: trimmed away, it would turn a line meant
// as text into a pattern and so widen what an approving line fits.
bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

QString trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(start, end - start).toString();
}

// Characters that look like a space or show as nothing: other spaces, line and paragraph
// separators, format characters (zero-width spaces and joiners, bidirectional marks), control
// characters and the blank fillers of Hangul.
bool isInvisible(char32_t c)
{
    if (c == u' ' || c == u'\t')
        return false;
    if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0)
        return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Format:
    case QChar::Other_Control:
        return true;
    default:
        return false;
    }
}

// The text with each invisible character read as a space, trimmed of spaces and tabs.
QString spacedOut(QStringView text)
{
    std::u32string codes = text.toString().toStdU32String();
    std::replace_if(codes.begin(), codes.end(), isInvisible, U' ');
    return trimmedSpacesAndTabs(QString::fromStdU32String(codes));
}

QString codePointName(char32_t c) { return u"U+" + QString::number(c, 16).toUpper().rightJustified(4, u'0'); }

// The text with each invisible character written as its code point, and whether it held any.
std::pair<QString, bool> shownVisibly(QStringView text)
{
    QString out;
    bool found = false;
    for (const char32_t c : text.toString().toStdU32String()) {
        if (isInvisible(c)) {
            out += u'[' + codePointName(c) + u']';
            found = true;
        } else {
            out += QString::fromStdU32String(std::u32string(1, c));
        }
    }
    return {out, found};
}

// Whether a rule pattern does not compile. Patterns are written in ICU syntax, which the
// engine's expressions take once "\uhhhh" and "\Uhhhhhhhh" are written as "\x{...}".
bool doesNotCompile(const PolicyRule& rule)
{
    if (!rule.matcher.commandRegex)
        return false;
    const QString& pattern = *rule.matcher.commandRegex;
    QString converted;
    converted.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        const QChar letter = i + 1 < pattern.size() ? pattern[i + 1] : QChar();
        if (c != u'\\' || letter.isNull()) {
            converted += c;
            continue;
        }
        const qsizetype digits = letter == u'u' ? 4 : letter == u'U' ? 8 : 0;
        const QStringView hex = QStringView(pattern).sliced(i + 2).first(std::min(digits, pattern.size() - i - 2));
        if (digits > 0 && hex.size() == digits
            && std::all_of(hex.begin(), hex.end(), [](QChar h) { return text::hexDigitValue(h.unicode()) >= 0; })) {
            converted += u"\\x{" + hex.toString() + u'}';
            i += 1 + digits;
            continue;
        }
        // Any other escape is copied whole, so an escaped backslash is not read again.
        converted += c;
        converted += letter;
        ++i;
    }
    PolicyRule::Matcher matcher;
    matcher.commandRegex = converted;
    return matcher.hasInvalidCommandPattern();
}

QString quotedName(const QString& directive) { return u'\'' + text::prefixCharacters(directive, 80) + u'\''; }

// The directive as the literal-text warning names it: invisible characters are written out,
// since they are what keeps a pattern from being read as one.
QString literalWarning(const QString& lineName, const QString& directive)
{
    const auto [shown, invisible] = shownVisibly(directive);
    return lineName + quotedName(shown)
        + u" is read as literal text: the rule fits only a command that contains exactly that text"
        + (invisible ? u"; it holds characters that look like spaces or show as nothing, written here as [U+…]."_s
                     : u"."_s);
}

// ---- reading files ----

enum class FileKind { policyFile, agentsFile };

[[noreturn]] void fail(PolicyFileErrorCode code, const QString& path, const QString& what)
{
    const QString message = what + u" No rules were read from " + path + u'.';
    qCWarning(lcPolicyFile).noquote() << "load:" << message;
    throw PolicyFileError(code, message);
}

[[noreturn]] void failOpen(int error, const QString& path)
{
    if (error == ENOENT || error == ENOTDIR)
        fail(PolicyFileErrorCode::missing, path, u"The file does not exist."_s);
    if (error == ELOOP)
        fail(PolicyFileErrorCode::notRegularFile, path, u"The file changed into a link while it was read."_s);
    fail(PolicyFileErrorCode::unreadable, path,
         u"The file could not be opened (" + QString::fromLocal8Bit(std::strerror(error)) + u").");
}

std::optional<QString> canonical(const QString& path)
{
    const QString out = QFileInfo(path).canonicalFilePath();
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// The file's text. Opened without blocking (a FIFO would otherwise wait for a writer for ever)
// and read only when it is a regular file.
QString readText(const QString& path, FileKind kind)
{
    QString target = path;
    if (kind == FileKind::agentsFile) {
        // The worker's folder is the one the file is named in; a link is followed only to a
        // file that stays inside it.
        const std::optional<QString> folder = canonical(QFileInfo(path).absolutePath());
        const std::optional<QString> file = canonical(path);
        if (!folder || !file) {
            if (QFileInfo(path).isSymLink())
                fail(PolicyFileErrorCode::missing, path, u"The file is a link to nothing."_s);
            fail(PolicyFileErrorCode::missing, path, u"The file does not exist."_s);
        }
        const QString inside = folder->endsWith(u'/') ? *folder : *folder + u'/';
        if (!file->startsWith(inside))
            fail(PolicyFileErrorCode::outsideFolder, path, u"The file is a link leading out of its folder."_s);
        target = *file;
    }
    const QByteArray encoded = QFile::encodeName(target);
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    // The agents' file was resolved above: a link put there since is not followed.
    if (kind == FileKind::agentsFile)
        flags |= O_NOFOLLOW;
    const int fd = ::open(encoded.constData(), flags);
    if (fd < 0)
        failOpen(errno, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        failOpen(errno, path);
    if (!S_ISREG(status.st_mode))
        fail(PolicyFileErrorCode::notRegularFile, path, u"The file is not a regular file."_s);
    const qint64 limit = kind == FileKind::agentsFile ? AgentsPolicyLoader::maxAgentsFileBytes : -1;
    const auto tooLarge = [&] {
        fail(PolicyFileErrorCode::tooLarge, path, u"The file is larger than 1 MiB."_s);
    };
    if (limit >= 0 && status.st_size > limit)
        tooLarge();
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min<qint64>(status.st_size, limit >= 0 ? limit : status.st_size)) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(PolicyFileErrorCode::unreadable, path,
                 u"The file could not be read (" + QString::fromLocal8Bit(std::strerror(errno)) + u").");
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // The file may have grown since it was measured.
        if (limit >= 0 && bytes.size() > limit)
            tooLarge();
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError())
        fail(PolicyFileErrorCode::notUtf8, path, u"The file is not valid UTF-8 text."_s);
    return out;
}

// ---- reading text ----

AgentsPolicyLoader::LoadResult parseText(const QString& text, FileKind kind)
{
    const bool requireSection = kind == FileKind::agentsFile;
    const QStringView prefix = requireSection ? AgentsPolicyLoader::agentsLabelPrefix
                                              : AgentsPolicyLoader::policyFileLabelPrefix;
    AgentsPolicyLoader::LoadResult out;
    bool inSection = !requireSection;
    bool inComment = false;
    qsizetype firstUnreadLine = 0;
    qsizetype unread = 0;
    // The name a "# label:" line gave the directive on the next line.
    std::optional<QString> named;
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const std::optional<QString> label = std::exchange(named, std::nullopt);
        QStringView raw = lines[index];
        // A file saved with CR LF ends: the CR belongs to the line break.
        if (index + 1 < lines.size() && raw.endsWith(u'\r'))
            raw.chop(1);
        const QString line = trimmedSpacesAndTabs(raw);
        const qsizetype lineNumber = index + 1;
        // Lines of an HTML comment are the Markdown file's own comments.
        if (inComment) {
            inComment = !line.contains(u"-->");
            continue;
        }
        // An opener after invisible characters still opens: such a character may only ever
        // leave text unread, never bring a commented-out rule to life.
        const QString opener = spacedOut(line);
        if (opener.startsWith(u"<!--")) {
            inComment = !QStringView(opener).sliced(4).contains(u"-->");
            continue;
        }
        if (line.startsWith(u'#')) {
            if (requireSection)
                inSection = AgentsPolicyLoader::isPolicyHeading(line);
            else
                named = AgentsPolicyLoader::labelComment(line);
            continue;
        }
        if (!inSection)
            continue;
        // A line that is a rule only once its invisible characters are read as spaces is no
        // rule; it is named, as its author sees a rule there.
        const auto notRead = [&] {
            const auto [shown, invisible] = shownVisibly(line);
            if (!invisible)
                return;
            const std::optional<QString> asSpaces = AgentsPolicyLoader::bulletItem(spacedOut(line));
            if (asSpaces && AgentsPolicyLoader::parseDirective(*asSpaces, prefix)) {
                out.warnings.append(u"Line " + QString::number(lineNumber) + u": '" + text::prefixCharacters(shown, 80)
                                    + u"' is not read as a rule: it holds characters that look like spaces or show "
                                      u"as nothing, written here as [U+…].");
            }
        };
        const std::optional<QString> item = AgentsPolicyLoader::bulletItem(line);
        if (!item) {
            notRead();
            continue;
        }
        std::optional<AgentsPolicyLoader::Directive> directive = AgentsPolicyLoader::parseDirective(*item, prefix);
        if (!directive) {
            notRead();
            continue;
        }
        PolicyRule& rule = directive->rule;
        if (label && !label->isEmpty())
            rule.label = prefix.toString() + text::prefixCharacters(*label, 80);
        const bool approves = rule.verdict == PolicyVerdict::autoApprove;
        if (requireSection && approves) {
            if (out.rules.size() < AgentsPolicyLoader::maxRules)
                out.warnings.append(u'\'' + directive->verb + u"' is not read from AGENTS.md; only policy.md can approve.");
            continue;
        }
        if (out.rules.size() >= AgentsPolicyLoader::maxRules) {
            if (unread++ == 0)
                firstUnreadLine = lineNumber;
            continue;
        }
        const QString lineName = u"Line " + QString::number(lineNumber) + u": ";
        if (directive->warning)
            out.warnings.append(*directive->warning);
        const bool unsupported =
            rule.matcher.commandRegex && AgentsPolicyLoader::hasUnsupportedConstruct(*rule.matcher.commandRegex);
        if (unsupported && approves) {
            // Such a pattern would still run: left out, the rule approves nothing.
            out.warnings.append(lineName + u"the pattern of " + quotedName(*item)
                                + u" uses a backtracking verb, a callout or recursion, which rule patterns do not "
                                  u"offer; the rule is not read.");
            continue;
        }
        if (unsupported || doesNotCompile(rule)) {
            out.warnings.append(lineName + u"the pattern of " + quotedName(*item)
                                + (unsupported ? u" uses a backtracking verb, a callout or recursion, which rule "
                                                 u"patterns do not offer."_s
                                   : approves  ? u" does not compile; the rule approves nothing."_s
                                               : u" does not compile; the rule applies to every command."_s));
        } else if (directive->form == AgentsPolicyLoader::TargetForm::literal
                   && (!approves || shownVisibly(*item).second)) {
            // Meant as a word or a pattern, perhaps, but read as text to be found as written.
            out.warnings.append(literalWarning(lineName, *item));
        }
        out.rules.append(std::move(rule));
    }
    if (unread > 0) {
        out.warnings.append(u"Line " + QString::number(firstUnreadLine) + u": only the first "
                            + QString::number(AgentsPolicyLoader::maxRules) + u" rules are read; "
                            + QString::number(unread) + u" directive(s) from this line on are not.");
    }
    return out;
}

} // namespace

std::optional<QString> AgentsPolicyLoader::labelComment(const QString& line)
{
    if (!line.startsWith(labelCommentPrefix))
        return std::nullopt;
    return trimmedSpacesAndTabs(QStringView(line).sliced(labelCommentPrefix.size()));
}

AgentsPolicyLoader::LoadResult AgentsPolicyLoader::loadPolicyFile(const QString& path)
{
    return parseText(readText(path, FileKind::policyFile), FileKind::policyFile);
}

AgentsPolicyLoader::LoadResult AgentsPolicyLoader::loadAgentsFile(const QString& path)
{
    return parseText(readText(path, FileKind::agentsFile), FileKind::agentsFile);
}

QList<PolicyRule> AgentsPolicyLoader::parsePolicyFile(const QString& text)
{
    return parseText(text, FileKind::policyFile).rules;
}

namespace {

// The one text `prepareParse` read and its result: a parse depends on the text alone.
struct PreparedParse {
    std::mutex mutex;
    std::optional<QString> text;
    AgentsPolicyLoader::LoadResult result;
};

PreparedParse& preparedParse()
{
    static PreparedParse prepared;
    return prepared;
}

} // namespace

AgentsPolicyLoader::LoadResult AgentsPolicyLoader::parsePolicyFileResult(const QString& text)
{
    PreparedParse& prepared = preparedParse();
    {
        const std::lock_guard lock(prepared.mutex);
        if (prepared.text == text)
            return prepared.result;
    }
    return parseText(text, FileKind::policyFile);
}

void AgentsPolicyLoader::prepareParse(const QString& text)
{
    PreparedParse& prepared = preparedParse();
    const std::lock_guard lock(prepared.mutex);
    prepared.result = parseText(text, FileKind::policyFile);
    prepared.text = text;
}

QList<PolicyRule> AgentsPolicyLoader::parseAgents(const QString& text)
{
    return parseText(text, FileKind::agentsFile).rules;
}

AgentsPolicyLoader::LoadResult AgentsPolicyLoader::parseAgentsResult(const QString& text)
{
    return parseText(text, FileKind::agentsFile);
}

bool AgentsPolicyLoader::isPolicyHeading(const QString& heading)
{
    qsizetype start = 0;
    while (start < heading.size() && heading[start] == u'#')
        ++start;
    const QString words = text::lowercased(trimmedSpacesAndTabs(QStringView(heading).sliced(start)));
    return words.contains(u"quillmar policy") || words.contains(u"supervision");
}

std::optional<QString> AgentsPolicyLoader::bulletItem(const QString& line)
{
    if (line.size() < 2 || line[1] != u' ' || (line[0] != u'-' && line[0] != u'*' && line[0] != u'+'))
        return std::nullopt;
    return trimmedSpacesAndTabs(QStringView(line).sliced(2));
}

std::optional<AgentsPolicyLoader::Directive> AgentsPolicyLoader::parseDirective(const QString& item,
                                                                                QStringView labelPrefix)
{
    const Verb* found = nullptr;
    for (const Verb& verb : policyVerbs()) {
        if (!QStringView(item).startsWith(verb.phrase, Qt::CaseInsensitive))
            continue;
        const qsizetype n = verb.phrase.size();
        // The phrase is the whole item: a verb without a target.
        if (item.size() == n)
            return std::nullopt;
        if (item[n] == u':' || isSpaceOrTab(item[n])) {
            found = &verb;
            break;
        }
    }
    if (!found)
        return std::nullopt;
    QString rest = trimmedSpacesAndTabs(QStringView(item).sliced(found->phrase.size()));
    if (rest.startsWith(u':'))
        rest = trimmedSpacesAndTabs(QStringView(rest).sliced(1));
    if (rest.isEmpty())
        return std::nullopt;
    Target target = parseTarget(rest);
    Directive out;
    out.rule.id = ruleID(item);
    out.rule.label = labelPrefix.toString() + text::prefixCharacters(item, 80);
    out.rule.matcher = std::move(target.matcher);
    out.rule.verdict = found->verdict;
    out.rule.isBuiltIn = false;
    out.rule.isEnabled = true;
    out.warning = std::move(target.warning);
    out.verb = found->phrase.toString();
    out.form = target.form;
    return out;
}

AgentsPolicyLoader::Target AgentsPolicyLoader::parseTarget(const QString& target)
{
    Target out;
    const qsizetype n = target.size();
    if (n > 2 && target.startsWith(u'/') && target.endsWith(u'/')) {
        out.matcher.commandRegex = target.sliced(1, n - 2);
        out.form = TargetForm::regex;
        return out;
    }
    if (n >= 2 && ((target.startsWith(u'"') && target.endsWith(u'"'))
                   || (target.startsWith(u'\'') && target.endsWith(u'\'')))) {
        out.matcher.commandRegex = literalPattern(QStringView(target).sliced(1, n - 2));
        out.form = TargetForm::quotedLiteral;
        return out;
    }
    const QString lower = text::lowercased(target);
    if (!lower.contains(u' ')) {
        for (const RiskClassWord& word : riskClassWords) {
            if (lower != word.word)
                continue;
            out.matcher.riskClass = word.riskClass;
            out.form = TargetForm::riskClass;
            if (std::find(knownActionKinds.begin(), knownActionKinds.end(), word.word) != knownActionKinds.end()) {
                out.warning = u'\'' + lower + u"' is a reserved risk-class word (→ " + rawValue(word.riskClass)
                    + u"); it no longer matches the '" + lower + u"' action kind.";
            }
            return out;
        }
        if (std::find(knownActionKinds.begin(), knownActionKinds.end(), QStringView(lower)) != knownActionKinds.end()) {
            out.matcher.actionKind = lower;
            out.form = TargetForm::actionKind;
            return out;
        }
    }
    out.matcher.commandRegex = literalPattern(target);
    out.form = TargetForm::literal;
    return out;
}

QUuid AgentsPolicyLoader::ruleID(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QUuid::fromRfc4122(QByteArrayView(digest).first(16));
}

bool AgentsPolicyLoader::hasUnsupportedConstruct(QStringView pattern)
{
    const qsizetype n = pattern.size();
    const auto at = [&](qsizetype i) { return i < n ? pattern[i] : QChar(); };
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == u'\\') {
            const QChar next = at(i + 1);
            if (next == u'Q') {
                // Quoted text up to "\E" holds nothing special.
                const qsizetype end = pattern.indexOf(u"\\E", i + 2);
                if (end < 0)
                    return false;
                i = end + 1;
                continue;
            }
            // "\g<name>" and "\g'name'" call a group as a subroutine.
            if (next == u'g' && (at(i + 2) == u'<' || at(i + 2) == u'\''))
                return true;
            ++i;
        } else if (c == u'[') {
            ++i;
            if (at(i) == u'^')
                ++i;
            if (at(i) == u']')
                ++i;
            while (i < n && pattern[i] != u']') {
                if (pattern[i] == u'[' && at(i + 1) == u':') {
                    const qsizetype close = pattern.indexOf(u":]", i + 2);
                    i = close < 0 ? n : close + 2;
                    continue;
                }
                i += pattern[i] == u'\\' ? 2 : 1;
            }
        } else if (c == u'(') {
            const QChar next = at(i + 1);
            // Backtracking verbs and start-of-pattern options: "(*ACCEPT)", "(*SKIP)", "(*UTF)".
            if (next == u'*')
                return true;
            if (next != u'?')
                continue;
            const QChar kind = at(i + 2);
            // Callouts "(?C…)", recursion "(?R)", "(?1)", "(?+1)", "(?-1)", "(?&name)", "(?P>name)".
            if (kind == u'C' || kind == u'R' || kind == u'&' || isDigit(kind))
                return true;
            if ((kind == u'+' || kind == u'-') && isDigit(at(i + 3)))
                return true;
            if (kind == u'P' && at(i + 3) == u'>')
                return true;
        }
    }
    return false;
}

} // namespace quillmar::policy

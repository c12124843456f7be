#include "QuillmarCore/Policy/PolicyEngine.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"

#include "QuillmarCore/Policy/ApprovalFloor.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/CommandWrappers.h"
#include "QuillmarCore/Policy/RegexCache.h"
#include "QuillmarCore/Policy/RulePattern.h"
#include "QuillmarCore/Policy/RiskClassifier.h"
#include "QuillmarCore/Policy/SecretPaths.h"
#include "QuillmarCore/Policy/ShellCharacters.h"
#include "QuillmarCore/Policy/ShellSegmenter.h"
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Logging.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <vector>

QUILLMAR_LOGGING_CATEGORY(lcPolicyEngine, QUILLMAR_LOG_CORE, "policy")

namespace quillmar::policy {

namespace {

// Pieces judged for one action at most: beyond that the command is asked about as a whole.
constexpr qsizetype kEngineMaxPieces = 256;

// Rule patterns are written for ICU; PCRE takes the same syntax except for "\uhhhh" and
// "\Uhhhhhhhh", which become "\x{...}". A pattern that starts with "(*" would set PCRE's own
// options (match limits among them), which ICU does not have: it counts as not compiling.
std::optional<QString> engineRulePattern(const QString& pattern)
{
    // Backtracking verbs, callouts and recursion are not part of the rules' pattern language:
    // such a pattern is treated as one that does not compile.
    if (pattern.startsWith(u"(*") || AgentsPolicyLoader::hasUnsupportedConstruct(pattern))
        return std::nullopt;
    if (!pattern.contains(u"\\u") && !pattern.contains(u"\\U"))
        return pattern;
    QString out;
    out.reserve(pattern.size() + 8);
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c != u'\\' || i + 1 >= n) {
            out += c;
            continue;
        }
        const QChar letter = pattern[i + 1];
        const int digits = letter == u'u' ? 4 : letter == u'U' ? 8 : 0;
        if (digits > 0 && i + 2 + digits <= n) {
            const QStringView hex = QStringView(pattern).sliced(i + 2, digits);
            bool ok = true;
            for (QChar h : hex) {
                const char16_t u = h.unicode();
                ok = ok && ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'));
            }
            if (ok) {
                out += u"\\x{" + hex.toString() + u'}';
                i += 1 + digits;
                continue;
            }
        }
        // Any other escape is copied whole, so an escaped backslash is never read again.
        out += c;
        out += letter;
        ++i;
    }
    return out;
}

constexpr auto kEngineRuleOptions = QRegularExpression::UseUnicodePropertiesOption;

bool engineIsKindOnly(const PolicyRule::Matcher& matcher)
{
    return matcher.actionKind && !matcher.commandRegex && !matcher.riskClass;
}

bool engineIsCommandFamily(const QString& kind)
{
    return kind == u"deploy" || kind == u"test" || kind == u"push" || kind == u"shell";
}

PolicyRule engineBuiltInRule(const char16_t* label, PolicyRule::Matcher matcher, PolicyVerdict verdict)
{
    PolicyRule rule;
    rule.id = randomUuid();
    rule.label = QString::fromUtf16(label);
    rule.matcher = std::move(matcher);
    rule.verdict = verdict;
    rule.isBuiltIn = true;
    rule.isEnabled = true;
    return rule;
}

const QString& engineSecretsPattern()
{
    static const QString pattern = QStringLiteral(
        R"re((\.env(?!\.(?:example|sample|template)\b)(?:\.[A-Za-z0-9_.-]+)?\b|id_rsa|id_ed25519|\.ssh/|\.netrc\b|\.pgpass\b|\.npmrc\b|\.pypirc\b|\bsecrets?\b|credentials))re");
    return pattern;
}

// The built-in "Never touch secrets" rule, in this engine's list or in a copy of it.
bool engineIsSecretsRule(const PolicyRule& rule)
{
    return rule.isBuiltIn && rule.matcher.commandRegex == engineSecretsPattern();
}

// Words of simple commands (joined with single spaces) that name a secret.
bool engineSimpleNamesSecret(const QString& simple)
{
    // A secret path has a slash or a wildcard in it, a secret variable a "$".
    if (std::none_of(simple.cbegin(), simple.cend(), [](QChar c) {
            return c == u'/' || c == u'*' || c == u'?' || c == u'[' || c == u'$';
        }))
        return false;
    const QStringView text = simple;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u' ', start);
        if (end < 0)
            end = text.size();
        if (SecretPaths::namesSecret(text.sliced(start, end - start)))
            return true;
        start = end + 1;
    }
    return SecretPaths::expandsSecretVariable(simple);
}

// The text between the separators that part commands, given the tokenizer's separators, and
// where each part stands in the text.
QStringList engineParts(const QString& text, const QList<ShellSeparator>& separators,
                        QList<ShellRange>* ranges = nullptr)
{
    // The text between the separators that part commands ("&", "|", ";", line feeds), as the
    // tokenizer reads them: a quoted or escaped one parts nothing, and the "&" of "2>&1" or
    // "<&3" belongs to its redirection.
    QStringList out;
    const auto keep = [&](qsizetype start, qsizetype end) {
        const QStringView piece = QStringView(text).sliced(start, end - start);
        qsizetype a = 0;
        qsizetype b = piece.size();
        while (a < b && (piece[a] == u' ' || piece[a] == u'\t'))
            ++a;
        while (b > a && (piece[b - 1] == u' ' || piece[b - 1] == u'\t'))
            --b;
        if (b <= a)
            return;
        // The whole text is shared, not copied.
        out.append(start + a == 0 && start + b == text.size() ? text : piece.sliced(a, b - a).toString());
        if (ranges)
            ranges->append({start + a, start + b});
    };
    qsizetype start = 0;
    for (const ShellSeparator& separator : separators) {
        const QStringView chars = QStringView(text).sliced(separator.start, separator.end - separator.start);
        const bool parts = std::any_of(chars.begin(), chars.end(), [](QChar c) {
            return c == u'&' || c == u'|' || c == u';' || c == u'\n';
        });
        if (!parts || separator.start < start)
            continue;
        keep(start, separator.start);
        start = separator.end;
    }
    keep(start, text.size());
    if (out.isEmpty()) {
        if (ranges)
            ranges->append({0, text.size()});
        return {text};
    }
    return out;
}

PolicyEngine::Evaluation engineAskInstead(RiskClass riskClass)
{
    PolicyEngine::Evaluation out;
    out.verdict = PolicyVerdict::ask;
    out.riskClass = riskClass;
    out.reason = PolicyEngine::Reason::ladder;
    return out;
}

} // namespace

int strictness(PolicyVerdict verdict)
{
    switch (verdict) {
    case PolicyVerdict::autoApprove:
        return 0;
    case PolicyVerdict::ask:
        return 1;
    case PolicyVerdict::askWithBiometrics:
        return 2;
    case PolicyVerdict::autoReject:
        return 3;
    }
    return 3;
}

// A literal a match must hold, worked out once when the rules are set. Not file-local: the
// engine's compiled patterns hold it.
struct RuleLiteral {
    QString text;

    explicit RuleLiteral(QString literal) : text(std::move(literal)) {}
};

namespace {

// The index after the class opened by the "[" at `i`, or -1 when it does not close: a "]"
// first (after "^") is a member, "[:name:]" is one of its parts.
qsizetype engineClassEnd(QStringView pattern, qsizetype i)
{
    const qsizetype n = pattern.size();
    ++i;
    if (i < n && pattern[i] == u'^')
        ++i;
    if (i < n && pattern[i] == u']')
        ++i;
    while (i < n && pattern[i] != u']') {
        if (pattern[i] == u'[' && i + 1 < n && pattern[i + 1] == u':') {
            const qsizetype close = pattern.indexOf(u":]", i + 2);
            if (close < 0)
                return -1;
            i = close + 2;
            continue;
        }
        i += pattern[i] == u'\\' ? 2 : 1;
    }
    return i < n ? i + 1 : -1;
}

// Walks the characters of a pattern that stand outside escapes and classes, with the depth of
// groups each stands in (a ")" at the depth of its group): `visit(i, c, depth)` returns false to
// stop. False when a class does not close.
template <typename Visit>
bool engineWalk(QStringView pattern, Visit visit)
{
    int depth = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'[') {
            const qsizetype end = engineClassEnd(pattern, i);
            if (end < 0)
                return false;
            i = end - 1;
            continue;
        }
        if (c == u')')
            --depth;
        if (!visit(i, c, depth))
            return true;
        if (c == u'(')
            ++depth;
    }
    return true;
}

// The alternatives at the top level of a pattern (itself alone when it has none); none when
// its groups or classes do not close.
std::optional<QList<QStringView>> engineAlternatives(QStringView pattern)
{
    QList<QStringView> out;
    qsizetype start = 0;
    int open = 0;
    bool balanced = true;
    const bool read = engineWalk(pattern, [&](qsizetype i, QChar c, int depth) {
        if (c == u'(')
            ++open;
        else if (c == u')' && --open < 0)
            balanced = false;
        if (c == u'|' && depth == 0) {
            out.append(pattern.sliced(start, i - start));
            start = i + 1;
        }
        return balanced;
    });
    if (!read || !balanced || open != 0)
        return std::nullopt;
    out.append(pattern.sliced(start));
    return out;
}

// The literal characters one alternative opens with (escaped punctuation included); a
// quantifier after the run applies to its last character, which is then left out.
QString engineOpeningLiteral(QStringView alternative)
{
    const auto isLiteral = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'-' || c == u' ' || c == u'/' || c == u'=' || c == u':' || c == u',';
    };
    const auto isEscapedLiteral = [](QChar c) { return c.unicode() < 128 && c.isPunct(); };
    QString out;
    qsizetype i = 0;
    const qsizetype n = alternative.size();
    while (i < n) {
        if (isLiteral(alternative[i])) {
            out += alternative[i++];
        } else if (alternative[i] == u'\\' && i + 1 < n && isEscapedLiteral(alternative[i + 1])) {
            out += alternative[i + 1];
            i += 2;
        } else {
            break;
        }
    }
    if (!out.isEmpty() && i < n && QStringView(u"?*+{").contains(alternative[i]))
        out.chop(1);
    return out;
}

// What a pattern's matches must hold in a text: one of the returned texts, each the literal
// one alternative opens with (past anchors, word boundaries and blanks, and into a leading
// group that is not optional). None when some alternative has no such literal.
std::optional<QStringList> engineLiteralsOf(QStringView pattern, int depth = 0)
{
    const auto alternatives = engineAlternatives(pattern);
    if (!alternatives || depth > 4)
        return std::nullopt;
    QStringList out;
    for (QStringView alternative : *alternatives) {
        // Past what matches no character of its own.
        for (bool skipped = true; skipped;) {
            skipped = false;
            for (QStringView lead : {QStringView(u"^"), QStringView(u"\\b"), QStringView(u"\\s*"),
                                     QStringView(u"\\s+"), QStringView(u"\\s?")}) {
                if (alternative.startsWith(lead)) {
                    alternative = alternative.sliced(lead.size());
                    skipped = true;
                }
            }
        }
        const QString literal = engineOpeningLiteral(alternative);
        if (!literal.isEmpty()) {
            out.append(literal);
            continue;
        }
        // A leading group that every match of the alternative passes through.
        const qsizetype bodyStart = alternative.startsWith(u"(?:") ? 3 : alternative.startsWith(u"(") ? 1 : -1;
        if (bodyStart < 0 || (alternative.startsWith(u"(?") && bodyStart == 1))
            return std::nullopt;
        qsizetype close = -1;
        if (!engineWalk(alternative, [&](qsizetype i, QChar c, int depth) {
                if (c == u')' && depth == 0)
                    close = i;
                return close < 0;
            }))
            return std::nullopt;
        if (close < 0 || (close + 1 < alternative.size() && QStringView(u"?*{").contains(alternative[close + 1])))
            return std::nullopt;
        const auto inner = engineLiteralsOf(alternative.sliced(bodyStart, close - bodyStart), depth + 1);
        if (!inner)
            return std::nullopt;
        out += *inner;
    }
    return out;
}

// Texts one of which every match of the pattern holds, or none: a text holding none of them
// cannot match, so the search need not even begin.
QStringList engineRequiredLiterals(const QString& pattern)
{
    // Quoting, comments and options that change how the rest reads are not followed here.
    if (pattern.contains(u"\\Q"))
        return {};
    for (qsizetype at = pattern.indexOf(u"(?"); at >= 0; at = pattern.indexOf(u"(?", at + 2)) {
        if (at + 2 >= pattern.size() || !QStringView(u":=!<").contains(pattern[at + 2]))
            return {};
    }
    return engineLiteralsOf(pattern).value_or(QStringList());
}

QList<RuleLiteral> engineLiterals(const QString& pattern)
{
    QList<RuleLiteral> out;
    for (const QString& literal : engineRequiredLiterals(pattern))
        out.append(RuleLiteral(literal));
    return out;
}

} // namespace

// Every rule's literals in one automaton (Aho-Corasick, over UTF-16 code units), so that one
// pass over a text tells which rules have one of their literals in it: the answer each rule's
// own searches for its literals would give, for all the rules at once.
class EngineLiteralIndex {
public:
    explicit EngineLiteralIndex(const std::vector<QList<RuleLiteral>>& literals) : m_rules(literals.size())
    {
        m_nodes.emplace_back();
        for (size_t rule = 0; rule < literals.size(); ++rule) {
            for (const RuleLiteral& literal : literals[rule]) {
                if (literal.text.isEmpty()) {
                    m_always.push_back(qint32(rule));
                    continue;
                }
                qint32 at = 0;
                for (QChar c : literal.text) {
                    qint32 next = child(at, c.unicode());
                    if (next < 0) {
                        next = qint32(m_nodes.size());
                        m_nodes.emplace_back();
                        if (c.unicode() < 128)
                            m_nodes[size_t(at)].next[c.unicode()] = next;
                        else
                            m_nodes[size_t(at)].other.push_back({c.unicode(), next});
                    }
                    at = next;
                }
                m_nodes[size_t(at)].rules.push_back(qint32(rule));
            }
        }
        // Breadth first, so that a node's fallback (a shorter suffix) is complete before it:
        // each node's ASCII steps are filled in from its fallback's, and it reports the rules
        // its fallback reports.
        std::vector<qint32> queue;
        Node& root = m_nodes.front();
        for (qint32& next : root.next) {
            if (next < 0)
                next = 0;
            else
                queue.push_back(next);
        }
        for (const auto& step : root.other)
            queue.push_back(step.second);
        for (size_t k = 0; k < queue.size(); ++k) {
            const qint32 u = queue[k];
            const qint32 fail = m_nodes[size_t(u)].fail;
            for (qint32 rule : m_nodes[size_t(fail)].rules)
                m_nodes[size_t(u)].rules.push_back(rule);
            for (size_t c = 0; c < 128; ++c) {
                const qint32 v = m_nodes[size_t(u)].next[c];
                if (v < 0) {
                    m_nodes[size_t(u)].next[c] = m_nodes[size_t(fail)].next[c];
                } else {
                    m_nodes[size_t(v)].fail = m_nodes[size_t(fail)].next[c];
                    queue.push_back(v);
                }
            }
            for (const auto& [unit, v] : m_nodes[size_t(u)].other) {
                m_nodes[size_t(v)].fail = stepOther(fail, unit);
                queue.push_back(v);
            }
        }
        for (Node& node : m_nodes) {
            std::sort(node.rules.begin(), node.rules.end());
            node.rules.erase(std::unique(node.rules.begin(), node.rules.end()), node.rules.end());
        }
    }

    // One flag per rule: whether one of its literals stands in `text`.
    [[nodiscard]] QVarLengthArray<bool, 64> found(QStringView text) const
    {
        QVarLengthArray<bool, 64> out(qsizetype(m_rules), false);
        for (qint32 rule : m_always)
            out[rule] = true;
        qint32 at = 0;
        for (QChar c : text) {
            at = c.unicode() < 128 ? m_nodes[size_t(at)].next[c.unicode()] : stepOther(at, c.unicode());
            for (qint32 rule : m_nodes[size_t(at)].rules)
                out[rule] = true;
        }
        return out;
    }

private:
    struct Node {
        Node() { next.fill(-1); }
        // The step for each ASCII code unit (once built, every one leads somewhere), and the
        // steps for others, which fall back as they go.
        std::array<qint32, 128> next;
        std::vector<std::pair<char16_t, qint32>> other;
        qint32 fail = 0;
        // The rules a literal of which ends here.
        std::vector<qint32> rules;
    };

    [[nodiscard]] qint32 child(qint32 at, char16_t unit) const
    {
        const Node& node = m_nodes[size_t(at)];
        if (unit < 128)
            return node.next[unit];
        for (const auto& [u, next] : node.other)
            if (u == unit)
                return next;
        return -1;
    }

    // The step for a code unit past ASCII: the longest suffix that goes on with it.
    [[nodiscard]] qint32 stepOther(qint32 at, char16_t unit) const
    {
        for (;;) {
            if (const qint32 next = child(at, unit); next >= 0)
                return next;
            if (at == 0)
                return 0;
            at = m_nodes[size_t(at)].fail;
        }
    }

    size_t m_rules = 0;
    std::vector<Node> m_nodes;
    std::vector<qint32> m_always;
};

struct PolicyEngine::CompiledPatterns {
    // One entry per rule: none without a pattern, else the expression or none when the
    // pattern cannot be applied.
    std::vector<std::optional<std::optional<QRegularExpression>>> expressions;
    // One entry per rule: texts one of which every match holds (see `engineRequiredLiterals`),
    // or none.
    std::vector<QList<RuleLiteral>> literals;
    // All of them, to be found in one pass.
    std::optional<EngineLiteralIndex> index;

    explicit CompiledPatterns(const QList<PolicyRule>& rules)
    {
        expressions.reserve(size_t(rules.size()));
        literals.reserve(size_t(rules.size()));
        for (const PolicyRule& rule : rules) {
            if (!rule.matcher.commandRegex || !rule.isEnabled) {
                expressions.emplace_back(std::nullopt);
                literals.emplace_back();
                continue;
            }
            RulePattern compiled = compileRulePattern(*rule.matcher.commandRegex);
            literals.push_back(compiled.expression ? engineLiterals(*engineRulePattern(*rule.matcher.commandRegex))
                                                   : QList<RuleLiteral>());
            expressions.emplace_back(std::move(compiled.expression));
        }
        index.emplace(literals);
    }
};

struct PolicyEngine::PatternsOnce {
    std::once_flag once;
    std::shared_ptr<const CompiledPatterns> compiled;
};

RulePattern compileRulePattern(const QString& pattern)
{
    RulePattern out;
    const std::optional<QString> applied = engineRulePattern(pattern);
    if (!applied) {
        out.error = QStringLiteral("backtracking verbs, callouts and recursion are not offered in rule patterns");
        return out;
    }
    out.expression = RegexCache::shared().compiled(*applied, kEngineRuleOptions);
    if (out.expression)
        return out;
    // Compiled again without the match limit the store puts first, so the offset is the
    // pattern's own (it shifts only past a Unicode escape the engine rewrote).
    const QRegularExpression plain(*applied, kEngineRuleOptions);
    out.error = plain.errorString();
    if (plain.patternErrorOffset() >= 0)
        out.errorOffset = plain.patternErrorOffset();
    return out;
}

PolicyEngine::PolicyEngine(QList<PolicyRule> rules, std::uint64_t version)
    : m_rules(std::move(rules)), m_version(version), m_patterns(std::make_shared<PatternsOnce>())
{
}

PolicyEngine PolicyEngine::withDefaultRules() { return PolicyEngine(defaultRules(), 1); }

const QList<PolicyRule>& PolicyEngine::defaultRules()
{
    static const QList<PolicyRule> rules = [] {
        PolicyRule::Matcher neverRmRf;
        neverRmRf.commandRegex = QStringLiteral(R"re(rm\s+(-[a-zA-Z]*r[a-zA-Z]*f|-[a-zA-Z]*f[a-zA-Z]*r)\b)re");
        PolicyRule::Matcher secrets;
        secrets.commandRegex = engineSecretsPattern();
        PolicyRule::Matcher deploys;
        deploys.actionKind = QStringLiteral("deploy");
        PolicyRule::Matcher tests;
        tests.actionKind = QStringLiteral("test");
        return QList<PolicyRule>{
            engineBuiltInRule(u"Never rm -rf", neverRmRf, PolicyVerdict::autoReject),
            engineBuiltInRule(u"Never touch secrets", secrets, PolicyVerdict::autoReject),
            engineBuiltInRule(u"Deploys always confirm on the phone", deploys, PolicyVerdict::askWithBiometrics),
            engineBuiltInRule(u"Tests auto-approve", tests, PolicyVerdict::autoApprove),
        };
    }();
    return rules;
}

void PolicyEngine::replaceRules(const QList<PolicyRule>& newRules)
{
    QSet<QUuid> ids;
    for (const PolicyRule& rule : newRules)
        ids.insert(rule.id);
    QList<PolicyRule> rules = newRules;
    for (const PolicyRule& builtIn : defaultRules())
        if (!ids.contains(builtIn.id))
            rules.append(builtIn);
    m_rules = std::move(rules);
    m_patterns = std::make_shared<PatternsOnce>();
    ++m_version;
}

std::shared_ptr<const PolicyEngine::CompiledPatterns> PolicyEngine::patterns() const
{
    if (!m_patterns)
        return std::make_shared<const CompiledPatterns>(m_rules);
    // The copies that share it hold the same rules; judgements on other threads wait for the
    // one compiling.
    std::call_once(m_patterns->once,
                   [this] { m_patterns->compiled = std::make_shared<const CompiledPatterns>(m_rules); });
    return m_patterns->compiled;
}


namespace {

bool engineFits(const PolicyRule& rule, const std::optional<std::optional<QRegularExpression>>& compiled,
                const QList<RuleLiteral>& literals, const PolicyEngine::Action& action, RiskClass riskClass,
                PolicyPieceFacts facts = {}, const bool* literalFound = nullptr)
{
    if (!rule.isEnabled)
        return false;
    const PolicyRule::Matcher& m = rule.matcher;
    if (m.workerID && *m.workerID != action.workerID)
        return false;
    if (m.actionKind && *m.actionKind != action.kind)
        return false;
    if (m.riskClass && *m.riskClass != riskClass)
        return false;
    if (!m.commandRegex)
        return true;
    if (facts.namesSecret && engineIsSecretsRule(rule))
        return true;
    // A pattern the engine cannot apply must not open what the rule closes: a refusing or
    // asking rule then fits, an approving one does not.
    const bool failClosed = rule.verdict != PolicyVerdict::autoApprove;
    if (!compiled || !*compiled)
        return failClosed;
    // `literalFound`, when given, is whether one of the literals stands in the text.
    if (!literals.isEmpty()
        && !(literalFound ? *literalFound : std::any_of(literals.cbegin(), literals.cend(), [&](const RuleLiteral& literal) {
                 return action.detail.contains(literal.text);
             })))
        return false;
    switch (boundedSearch(**compiled, action.detail)) {
    case RegexSearch::match:
        return true;
    case RegexSearch::noMatch:
        return false;
    case RegexSearch::failed:
        return failClosed;
    }
    return failClosed;
}

} // namespace

bool PolicyEngine::ruleFits(const PolicyRule& rule, const Action& action, RiskClass riskClass)
{
    const CompiledPatterns patterns({rule});
    return engineFits(rule, patterns.expressions.front(), patterns.literals.front(), action, riskClass);
}

PolicyEngine::Evaluation PolicyEngine::judge(const Action& action, RiskClass riskClass, int installsAutoApproved,
                                             PieceFacts facts) const
{
    return judgeWith(*patterns(), action, riskClass, installsAutoApproved, facts);
}

PolicyEngine::Evaluation PolicyEngine::judgeWith(const CompiledPatterns& patterns, const Action& action,
                                                 RiskClass riskClass, int installsAutoApproved, PieceFacts facts,
                                                 qsizetype firstRule) const
{
    const QVarLengthArray<bool, 64> found = patterns.index->found(action.detail);
    for (qsizetype i = firstRule; i < m_rules.size(); ++i) {
        const PolicyRule& rule = m_rules[i];
        if (!engineFits(rule, patterns.expressions[size_t(i)], patterns.literals[size_t(i)], action, riskClass,
                           facts, &found[i]))
            continue;
        // A worker's AGENTS.md sits in a folder the agent writes: its rules may make an answer
        // stricter, never milder than what the user's rules and the ladder give.
        if (rule.label.startsWith(AgentsPolicyLoader::agentsLabelPrefix)) {
            Evaluation rest = judgeWith(patterns, action, riskClass, installsAutoApproved, facts, i + 1);
            if (strictness(rest.verdict) >= strictness(rule.verdict))
                return rest;
            return Evaluation{rule.verdict, rule, riskClass, Reason::matchedRule, std::nullopt};
        }
        if (rule.verdict == PolicyVerdict::autoApprove) {
            // An action kind says nothing about the other commands joined to this one.
            if (facts.compound && engineIsKindOnly(rule.matcher))
                continue;
            // The built-in refusals hold wherever they stand in the list. Those between
            // `firstRule` and this rule were asked already and did not fit (one that fits
            // answers at once).
            for (qsizetype j = 0; j < m_rules.size(); ++j) {
                if (j == firstRule)
                    j = i + 1;
                if (j >= m_rules.size())
                    break;
                const PolicyRule& refusal = m_rules[j];
                if (refusal.isBuiltIn && refusal.verdict == PolicyVerdict::autoReject
                    && engineFits(refusal, patterns.expressions[size_t(j)], patterns.literals[size_t(j)], action,
                                  riskClass, facts, &found[j]))
                    return Evaluation{refusal.verdict, refusal, riskClass, Reason::matchedRule, std::nullopt};
            }
            // Deleting or writing files is put to the user whatever a rule says.
            if (riskClass == RiskClass::destructive || facts.writesFiles) {
                Evaluation asked = ladderEvaluation(riskClass, installsAutoApproved);
                if (asked.verdict == PolicyVerdict::autoApprove)
                    asked.verdict = PolicyVerdict::ask;
                return asked;
            }
        }
        return Evaluation{rule.verdict, rule, riskClass, Reason::matchedRule, std::nullopt};
    }
    return ladderEvaluation(riskClass, installsAutoApproved);
}

PolicyEngine::Evaluation PolicyEngine::ladderEvaluation(RiskClass riskClass, int installsAutoApproved)
{
    PolicyVerdict verdict = PolicyVerdict::ask;
    switch (riskClass) {
    case RiskClass::read:
        verdict = PolicyVerdict::autoApprove;
        break;
    case RiskClass::install:
        verdict = installsAutoApproved < installAutoApproveCap ? PolicyVerdict::autoApprove : PolicyVerdict::ask;
        break;
    case RiskClass::write:
    case RiskClass::execute:
    case RiskClass::network:
        verdict = PolicyVerdict::ask;
        break;
    case RiskClass::destructive:
        verdict = PolicyVerdict::askWithBiometrics;
        break;
    }
    return Evaluation{verdict, std::nullopt, riskClass, Reason::ladder, std::nullopt};
}

PolicyEngine::Evaluation PolicyEngine::floorEvaluation(const QString& reason)
{
    PolicyRule rule;
    rule.id = randomUuid();
    rule.label = reason;
    rule.matcher.riskClass = RiskClass::destructive;
    rule.verdict = PolicyVerdict::autoReject;
    rule.isBuiltIn = true;
    rule.isEnabled = true;
    return Evaluation{PolicyVerdict::autoReject, rule, RiskClass::destructive, Reason::floor, reason};
}

QStringList PolicyEngine::compoundSegments(const QString& text)
{
    // Without any of these the text is one piece: no need to read it.
    const bool mayPart = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u'&' || c == u'|' || c == u';' || c == u'\n';
    });
    return engineParts(text, mayPart ? ShellTokenizer::separators(text) : QList<ShellSeparator>());
}

PolicyEngine::Evaluation PolicyEngine::evaluate(const Action& action, int installsAutoApproved) const
{
    try {
        return evaluatePieces(action, installsAutoApproved);
    } catch (const std::exception& error) {
        qCWarning(lcPolicyEngine) << "evaluate: analysis failed, asking instead:" << error.what();
    } catch (...) {
        qCWarning(lcPolicyEngine) << "evaluate: analysis failed, asking instead";
    }
    return engineAskInstead(RiskClass::execute);
}

PolicyEngine::Evaluation PolicyEngine::evaluatePieces(const Action& action, int installsAutoApproved) const
{
    const QString& detail = action.detail;
    const ApprovalFloor::Inspection wholeFloor = ApprovalFloor::inspect(detail);
    if (wholeFloor.reason)
        return floorEvaluation(*wholeFloor.reason);
    bool incomplete = wholeFloor.incomplete;

    // The pieces: the whole first when there is more than one, then the parts between
    // separators, every nested command with its parts (all as written), and every simple
    // command the shell analysis found (as its words).
    struct Piece {
        QString text;
        bool simple = false;
        // The compound split parts it (read once, when the piece is added).
        bool parts = false;
        // For a simple command: whether its words name a secret, once read.
        std::optional<bool> namesSecret;
        // For a part of the command: where it stands in it.
        std::optional<ShellRange> range;
        // For a simple command: its words, as the tokenizer read them.
        QStringList words;
        // What tells pieces apart: the text, and for a simple command whose words are not
        // simply the text's words, those words too.
        QString key;
    };
    QList<Piece> pieces;
    // Room for the pieces of most commands at once (a piece is copied when the list grows).
    pieces.reserve(8);
    // The pieces by key, once there are too many to look through.
    QHash<QString, qsizetype> seen;
    constexpr qsizetype kLookThrough = 8;
    const auto find = [&](const QString& key) -> qsizetype {
        if (pieces.size() <= kLookThrough) {
            for (qsizetype k = 0; k < pieces.size(); ++k)
                if (pieces[k].key == key)
                    return k;
            return -1;
        }
        return seen.value(key, -1);
    };
    bool detailParts = false;
    const auto add = [&](const QString& text, bool simple, bool parts = false,
                         std::optional<bool> secret = std::nullopt, std::optional<ShellRange> range = std::nullopt,
                         const QStringList& words = {}) {
        // Words with blanks in them were quoted: the same text read from other words is
        // another command ("echo 'a rm'" is not "echo a rm").
        const bool plain = !simple || shell::arePlainWords(words);
        const QString key = plain ? text : text + u'\u0001' + words.join(u'\u0001');
        if (const qsizetype k = find(key); k >= 0) {
            if (!pieces[k].namesSecret)
                pieces[k].namesSecret = secret;
            return;
        }
        if (pieces.size() >= kEngineMaxPieces) {
            incomplete = true;
            return;
        }
        pieces.append({text, simple, parts, secret, range, words, key});
        if (pieces.size() == kLookThrough + 1) {
            for (qsizetype k = 0; k < pieces.size(); ++k)
                seen.insert(pieces[k].key, k);
        } else if (pieces.size() > kLookThrough) {
            seen.insert(key, pieces.size() - 1);
        }
    };
    // A part between separators has none left in it: it splits no further.
    const auto addSplit = [&](const QString& text, const QList<ShellSeparator>* separators = nullptr) {
        QList<ShellRange> ranges;
        const QStringList parts = separators ? engineParts(text, *separators, &ranges) : compoundSegments(text);
        if (text == detail)
            detailParts = parts.size() >= 2;
        if (parts.size() >= 2)
            add(text, false, true);
        for (qsizetype k = 0; k < parts.size(); ++k)
            add(parts[k], false, false, std::nullopt,
                k < ranges.size() ? std::optional<ShellRange>(ranges[k]) : std::nullopt);
    };
    // Secret paths named by a word of any simple command, of the text as written or of its
    // brace expansions.
    // (The analyses below give the words; "${HOME}" alone needs the text read again.)
    bool namesSecret = SecretPaths::expandsSecretVariable(detail)
        || (detail.contains(u'$') && detail.contains(u"${") && SecretPaths::textNamesSecret(detail));
    const auto addAnalysis = [&](const ShellAnalysis& a) {
        incomplete = incomplete || a.truncated;
        // A command whose command word is computed runs what no one can read from the text:
        // the floor cannot vouch for it, so it is never approved on its own.
        incomplete = incomplete || a.computedCommandWords.contains(true);
        for (const QString& nested : a.nestedTexts)
            addSplit(nested);
        for (qsizetype k = 0; k < a.segments.size(); ++k) {
            const QString simple = a.segments[k].trimmed();
            const bool secret = engineSimpleNamesSecret(simple);
            if (!simple.isEmpty())
                add(simple, true, false, secret, std::nullopt, a.segmentWords[k]);
            namesSecret = namesSecret || secret;
        }
        // The same commands without what stands around them ("A=1", ">x", "sudo -u root"), so
        // that the floor and the rules see each command at its start, and with their variables
        // empty.
        for (qsizetype k = 0; k < a.commandVariants.size(); ++k) {
            const QString simple = a.commandVariants[k].trimmed();
            if (!simple.isEmpty())
                add(simple, true, false, std::nullopt, std::nullopt, a.commandVariantWords[k]);
        }
    };
    const ShellAnalysis analysis = ShellSegmenter::analyse(detail);
    addSplit(detail, &analysis.separators);
    addAnalysis(analysis);
    // Brace lists expanded as the shell expands them ("{rm,-rf,/}" runs "rm -rf /"), in the
    // text and in every text nested in it.
    const auto addBraced = [&](const QString& text) {
        bool complete = true;
        const std::optional<QString> expanded = ShellTokenizer::expandBraces(text, &complete);
        incomplete = incomplete || !complete;
        if (!expanded)
            return;
        addSplit(*expanded);
        addAnalysis(ShellSegmenter::analyse(*expanded));
    };
    addBraced(detail);
    for (const QString& text : analysis.nestedTexts)
        addBraced(text);
    if (pieces.size() >= 2 && pieces.first().text != detail) {
        // The whole goes first, so on a tie its evaluation is the one reported.
        pieces.removeIf([&](const Piece& p) { return p.key == detail; });
        pieces.prepend({detail, false, detailParts, std::nullopt, std::nullopt, {}, detail});
    }

    // The whole's quoted text that commands only print or search.
    const QList<ShellRange> dataQuotes =
        analysis.quotedText.isEmpty()
        ? QList<ShellRange>()
        : ApprovalTriage::dataQuotes(analysis.quotedText, analysis.segmentWords, analysis.segmentStarts);

    QHash<QString, qsizetype> nestedIndex;
    for (qsizetype k = analysis.nestedTexts.size() - 1; k >= 0; --k)
        nestedIndex.insert(analysis.nestedTexts[k], k);

    const std::shared_ptr<const CompiledPatterns> compiled = patterns();
    // The pieces share their simple commands: each is classified once (a lone simple command
    // has no one to share with).
    RiskClassifier::SimpleCache cache;
    RiskClassifier::SimpleCache* const classified =
        pieces.size() > 1 || analysis.segments.size() > 1 ? &cache : nullptr;
    const bool kindsPerPiece = engineIsCommandFamily(action.kind);
    std::optional<Evaluation> best;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i].text;
        if (i > 0) {
            // A simple command's words lost their quotes in the joined text: for a command that
            // only prints or searches them the floor reads them quoted again, so its quoted text
            // stays text (others may run what they were given, and are read as joined).
            const bool requote = pieces[i].simple && ApprovalTriage::argumentsAreData(pieces[i].words)
                && std::any_of(pieces[i].words.cbegin(), pieces[i].words.cend(),
                               [](const QString& word) { return needsQuoting(word); });
            const ApprovalFloor::Inspection floor =
                ApprovalFloor::inspect(requote ? shellText(shellWords(pieces[i].words)) : piece);
            if (floor.reason)
                return floorEvaluation(*floor.reason);
            incomplete = incomplete || floor.incomplete;
        }
        PieceFacts facts;
        // The words of the other texts are those of their simple commands, pieces of their own.
        facts.namesSecret = piece == detail ? namesSecret
            : pieces[i].simple             ? (pieces[i].namesSecret ? *pieces[i].namesSecret
                                                                     : engineSimpleNamesSecret(piece))
                                           : SecretPaths::expandsSecretVariable(piece);
        RiskClass riskClass = RiskClass::execute;
        if (pieces[i].simple) {
            // Quoting is gone from a simple command's words, so it is classified as the one
            // command it is, not read as shell text again.
            std::tie(riskClass, facts.writesFiles) = RiskClassifier::classifyWordsWithWrites(pieces[i].words, piece, classified);
        } else {
            // A nested text was walked with the whole already.
            const qsizetype nested = piece == detail ? -1 : nestedIndex.value(piece, -1);
            const std::optional<ShellAnalysis> walked =
                nested >= 0 ? ShellSegmenter::nestedAnalysis(analysis, nested) : std::nullopt;
            // A part of the whole was read with it.
            std::optional<RiskClassifier::Assessment> part;
            if (!walked && piece != detail && pieces[i].range)
                part = RiskClassifier::assess(analysis, *pieces[i].range, classified);
            const RiskClassifier::Assessment assessment = piece == detail ? RiskClassifier::assess(analysis, classified)
                : part                                                   ? *part
                : walked                                                 ? RiskClassifier::assess(*walked, classified)
                                                                         : RiskClassifier::assess(piece, classified);
            incomplete = incomplete || assessment.incomplete;
            riskClass = assessment.riskClass;
            facts.compound = assessment.simpleCommands > 1 || pieces[i].parts;
            facts.writesFiles = assessment.writesFiles;
        }

        Action pieceAction{action.workerID, action.kind, piece};
        // A piece is judged under its own family: "pytest; rm -r ~/work" is no test as a whole.
        // Text in quotes names no family: a simple command by its words, a part of the whole
        // with the whole's quotes.
        if (i > 0 && kindsPerPiece)
            pieceAction.kind = pieces[i].simple ? ApprovalTriage::commandFamily(pieces[i].words)
                : pieces[i].range ? ApprovalTriage::commandFamily(piece, dataQuotes, pieces[i].range->start)
                                  : ApprovalTriage::commandFamily(piece);

        const Evaluation e = judgeWith(*compiled, pieceAction, riskClass, installsAutoApproved, facts);
        if (!best || strictness(e.verdict) > strictness(best->verdict))
            best = e;
    }
    if (!best)
        return engineAskInstead(RiskClass::execute);
    // Part of the command went unread: it may be asked about, never approved on its own.
    if (incomplete && best->verdict == PolicyVerdict::autoApprove)
        return engineAskInstead(best->riskClass);
    return *best;
}

PolicyEngine::Evaluation PolicyEngine::evaluateClassified(const Action& action, RiskClass riskClass,
                                                          int installsAutoApproved) const
{
    return evaluateTool(action, riskClass, installsAutoApproved, nullptr);
}

PolicyEngine::Evaluation PolicyEngine::evaluateClassified(const Action& action, RiskClass riskClass,
                                                          int installsAutoApproved, const QJsonValue& toolInput) const
{
    return evaluateTool(action, riskClass, installsAutoApproved, &toolInput);
}

PolicyEngine::Evaluation PolicyEngine::evaluateTool(const Action& action, RiskClass riskClass, int installsAutoApproved,
                                                    const QJsonValue* toolInput) const
{
    try {
        const ApprovalFloor::Inspection floor = ApprovalFloor::inspect(action.detail);
        if (floor.reason)
            return floorEvaluation(*floor.reason);
        // A tool that reads or writes a file names it in a path member of its input: read from
        // the input itself when the caller has it, else from the preview.
        PieceFacts facts;
        facts.namesSecret = SecretPaths::toolInputNamesSecret(action.detail)
            || (toolInput && SecretPaths::toolInputValueNamesSecret(*toolInput));
        Evaluation e = judge(action, riskClass, installsAutoApproved, facts);
        if (floor.incomplete && e.verdict == PolicyVerdict::autoApprove)
            return engineAskInstead(riskClass);
        return e;
    } catch (...) {
        qCWarning(lcPolicyEngine) << "evaluate: analysis failed, asking instead";
    }
    return engineAskInstead(riskClass);
}

QString PolicyDecisionNote::autoDecisionText() const
{
    const QString prefix = kind == Kind::autoApproved ? QStringLiteral("auto-approved: ")
                                                      : QStringLiteral("auto-rejected: ");
    return prefix + rule.value_or(QStringLiteral("rule"));
}

size_t qHash(const PolicyDecisionNote& note, size_t seed)
{
    return hashing::recordHash(seed, note.kind, note.rule);
}

} // namespace quillmar::policy

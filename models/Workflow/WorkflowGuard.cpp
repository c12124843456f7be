/*
 * Guard text becomes a decision here in two stages. Parsing trims the text, splits it into a
 * function name and one argument, and stores the argument either as a number or as the name of a
 * context constant. The constant is looked up only when the guard is evaluated against a run's
 * facts, so parsing succeeds even for a name the context lacks. One text-to-number routine serves
 * the literals in guards and the text constants of a machine, so "0.5" means the same in both
 * places.
 */
#include "models/Workflow/WorkflowGuard.h"

#include "models/Coding/Text.h"

#include <locale.h>
#include <stdlib.h>

namespace quillmar {

namespace {

// The C locale as an object of its own, so conversions never see the process locale (a
// locale with a decimal comma must not change what "0.5" means). Built once.
locale_t cLocale()
{
    // The language runs this initialiser once even when threads arrive together, and the object is
    // kept for the life of the process. A failed newlocale stays null, which is why `number`
    // checks it before converting.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// The guard's operand as a number; none for a context key the context lacks or whose text
// is not a number.
std::optional<double> operandValue(const WorkflowOperand& operand, const QMap<QString, WorkflowConstant>& context)
{
    if (const auto* key = operand.asContextKey()) {
        const auto found = context.constFind(key->key);
        if (found == context.constEnd())
            return std::nullopt;
        // A constant need not be stored as a number: true counts as 1, false as 0, and the text
        // "3" reads as 3.
        return found->numericValue();
    }
    return std::get<WorkflowOperand::Literal>(operand.value()).value;
}

} // namespace

void WorkflowRunFacts::encode(JsonObjectWriter& out) const
{
    out.write(u"artifactCount", artifactCount);
    out.write(u"costUSD", costUSD);
    out.write(u"elapsedSeconds", elapsedSeconds);
    // A QSet has no stable iteration order, so the names are sorted to give equal facts the same
    // encoding.
    const QStringList runtimes = WorkflowMachine::inTextOrder(QStringList(availableRuntimes.begin(), availableRuntimes.end()));
    out.writeJson(u"availableRuntimes", QJsonArray::fromStringList(runtimes));
}

WorkflowRunFacts WorkflowRunFacts::decode(const JsonObjectReader& in)
{
    WorkflowRunFacts facts;
    facts.artifactCount = in.tolerant<qint64>(u"artifactCount", 0);
    facts.costUSD = in.tolerant<double>(u"costUSD", 0.0);
    facts.elapsedSeconds = in.tolerant<double>(u"elapsedSeconds", 0.0);
    facts.availableRuntimes = in.tolerant<QSet<QString>>(u"availableRuntimes", {});
    return facts;
}

const WorkflowOperand* WorkflowGuard::operand() const
{
    // These two kinds are built with a literal 0 only to fill the member; it is no argument and
    // must not reach a caller.
    if (m_kind == Kind::always || m_kind == Kind::runtimeAvailable)
        return nullptr;
    return &m_operand;
}

const QString* WorkflowGuard::runtime() const
{
    return m_kind == Kind::runtimeAvailable ? &m_runtime : nullptr;
}

QString WorkflowGuard::functionName() const
{
    switch (m_kind) {
    case Kind::attemptsBelow:
        return QStringLiteral("attemptsBelow");
    case Kind::artifactsAtLeast:
        return QStringLiteral("artifactsAtLeast");
    case Kind::costBelowUSD:
        return QStringLiteral("costBelowUSD");
    case Kind::elapsedBelow:
        return QStringLiteral("elapsedBelow");
    case Kind::runtimeAvailable:
        return QStringLiteral("runtimeAvailable");
    case Kind::always:
        break;
    }
    return QStringLiteral("always");
}

const QSet<QString>& WorkflowGuard::knownFunctions()
{
    // The spellings must agree with those in `functionName` and `parse`; a new kind needs its name
    // in all three.
    static const QSet<QString> names{
        QStringLiteral("attemptsBelow"),    QStringLiteral("artifactsAtLeast"), QStringLiteral("costBelowUSD"),
        QStringLiteral("elapsedBelow"),     QStringLiteral("runtimeAvailable"), QStringLiteral("always"),
    };
    return names;
}

std::optional<double> WorkflowGuard::number(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The C locale reads only ASCII; white space and control characters may not lead.
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    // The conversion would skip leading white space by itself and accept " 5", so the first
    // character is checked here. Trailing space needs no such check, because it stops the
    // conversion before the end.
    const char16_t first = text.front().unicode();
    if (first <= 0x20 || first == 0x7F)
        return std::nullopt;
    const locale_t locale = cLocale();
    if (!locale)
        return std::nullopt;
    // Nothing is lost, as each character is ASCII by now, and the byte array ends in the NUL that
    // the C function needs.
    const QByteArray bytes = text.toLatin1();
    char* end = nullptr;
    // Overflow is not refused: "1e999" comes back as infinity.
    const double value = strtod_l(bytes.constData(), &end, locale);
    // A NUL inside the text also stops the conversion short of the end.
    if (end == bytes.constData() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::optional<WorkflowGuard> WorkflowGuard::parse(const QString& text)
{
    const QString guard = text::trimmedSpacesAndTabs(text);
    if (guard.isEmpty())
        return std::nullopt;
    const qsizetype open = guard.indexOf(u'(');
    if (open >= 0 && guard.endsWith(u')')) {
        const QString name = text::trimmedSpacesAndTabs(guard.left(open));
        // For "attemptsBelow( 3 )" the bracket is at 13 and the size is 18, so three characters
        // from 14 are taken and trimmed to "3".
        const QString argument = text::trimmedSpacesAndTabs(guard.mid(open + 1, guard.size() - open - 2));
        // An empty argument is refused too, so "always()" does not parse while "always" does.
        if (argument.isEmpty() || argument.contains(u'(') || argument.contains(u','))
            return std::nullopt;
        // Settled before any number is read, so a runtime whose name is all digits stays a name.
        if (name == u"runtimeAvailable")
            return runtimeAvailable(argument);
        Kind kind;
        if (name == u"attemptsBelow")
            kind = Kind::attemptsBelow;
        else if (name == u"artifactsAtLeast")
            kind = Kind::artifactsAtLeast;
        else if (name == u"costBelowUSD")
            kind = Kind::costBelowUSD;
        else if (name == u"elapsedBelow")
            kind = Kind::elapsedBelow;
        else
            return std::nullopt;
        // A number wins over a name: a context constant called "10" or "inf" cannot be reached
        // from a guard.
        if (const auto literal = number(argument))
            return counting(kind, WorkflowOperand::literal(*literal));
        return counting(kind, WorkflowOperand::contextKey(argument));
    }
    if (guard.contains(u'(') || guard.contains(u')'))
        return std::nullopt;
    if (guard == u"always")
        return always();
    return std::nullopt;
}

std::optional<WorkflowGuard> WorkflowGuard::parseOptional(const std::optional<QString>& text)
{
    // The result does not tell a blank text from one that fails to parse; a caller that treats
    // them differently has to test for blankness itself.
    if (!text || text::trimmedSpacesAndTabs(*text).isEmpty())
        return std::nullopt;
    return parse(*text);
}

bool WorkflowGuard::evaluate(const WorkflowGuard& guard, const WorkflowRunFacts& facts, qint64 attempts,
                             const QMap<QString, WorkflowConstant>& context)
{
    // The kinds without an operand are answered first; the four counting kinds go on to share one
    // lookup.
    switch (guard.m_kind) {
    case Kind::always:
        return true;
    case Kind::runtimeAvailable:
        return facts.availableRuntimes.contains(guard.m_runtime);
    case Kind::attemptsBelow:
    case Kind::artifactsAtLeast:
    case Kind::costBelowUSD:
    case Kind::elapsedBelow:
        break;
    }
    const auto x = operandValue(guard.m_operand, context);
    if (!x)
        return false;
    // Counts compare as floating-point numbers; a comparison with not-a-number is false.
    switch (guard.m_kind) {
    case Kind::attemptsBelow:
        // The bound is exclusive: attemptsBelow(3) holds at 2 attempts and fails at 3.
        return static_cast<double>(attempts) < *x;
    case Kind::artifactsAtLeast:
        // Here the bound is inclusive: artifactsAtLeast(1) already holds with one artifact.
        return static_cast<double>(facts.artifactCount) >= *x;
    case Kind::costBelowUSD:
        return facts.costUSD < *x;
    case Kind::elapsedBelow:
        return facts.elapsedSeconds < *x;
    case Kind::runtimeAvailable:
    case Kind::always:
        break;
    }
    return false;
}

} // namespace quillmar

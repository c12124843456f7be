/*
 * Fixes the guard notation from text to verdict. `parse` turns an expression into a guard whose
 * argument is a literal if `number` can read all of it, and otherwise a context key; `evaluate`
 * then resolves that argument and compares it with the run facts or the attempt count. The tables
 * cover each stage in turn, with edge cases for spacing, overflow, not-a-number and the process
 * locale. Not-a-number results are checked apart, because they never compare equal to anything.
 */
#include "models/Workflow/WorkflowGuard.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace quillmar;

namespace {

WorkflowOperand key(const char* name)
{
    return WorkflowOperand::contextKey(q(name));
}

WorkflowOperand literal(double value)
{
    return WorkflowOperand::literal(value);
}

// The defaults let a case spell out only the facts its guard reads; the rest stay zero or empty.
WorkflowRunFacts facts(qint64 artifacts, double cost = 0, double elapsed = 0, QSet<QString> runtimes = {})
{
    return WorkflowRunFacts{artifacts, cost, elapsed, std::move(runtimes)};
}

// Covers each way a constant can turn into a number: directly, from decimal or hexadecimal text
// ("0x10" is 16), as not-a-number, from a boolean as 1 or 0, and not at all for "many".
const QMap<QString, WorkflowConstant>& context()
{
    static const QMap<QString, WorkflowConstant> constants{
        {QStringLiteral("maxRetries"), WorkflowConstant::number(2)},
        {QStringLiteral("three"), WorkflowConstant::string(QStringLiteral("3"))},
        {QStringLiteral("hex"), WorkflowConstant::string(QStringLiteral("0x10"))},
        {QStringLiteral("word"), WorkflowConstant::string(QStringLiteral("many"))},
        {QStringLiteral("notANumber"), WorkflowConstant::string(QStringLiteral("nan"))},
        {QStringLiteral("yes"), WorkflowConstant::boolean(true)},
        {QStringLiteral("no"), WorkflowConstant::boolean(false)},
    };
    return constants;
}

} // namespace

TEST(WorkflowGuard, ParsesAlwaysOrOneCallWithOneArgument)
{
    // Names are matched exactly, case included. Spaces, tabs and the wide space U+3000 are trimmed
    // at the ends, a line break is not. The last parenthesis closes the call, so "a)b" is a valid
    // key, while a comma or an opening parenthesis in the argument is refused. 0x1p4 is 1 × 2^4 =
    // 16. For `runtimeAvailable` the argument stays text, so "0.5" is a runtime's name there.
    const std::pair<const char*, std::optional<WorkflowGuard>> cases[] = {
        {"always", WorkflowGuard::always()},
        {" \talways\u3000", WorkflowGuard::always()},
        {"attemptsBelow(maxRetries)", WorkflowGuard::attemptsBelow(key("maxRetries"))},
        {"  attemptsBelow ( maxRetries )\t", WorkflowGuard::attemptsBelow(key("maxRetries"))},
        {"artifactsAtLeast(1)", WorkflowGuard::artifactsAtLeast(literal(1))},
        {"costBelowUSD(+0.5)", WorkflowGuard::costBelowUSD(literal(0.5))},
        {"elapsedBelow(0x1p4)", WorkflowGuard::elapsedBelow(literal(16))},
        {"elapsedBelow(-1E3)", WorkflowGuard::elapsedBelow(literal(-1000))},
        {"costBelowUSD(Infinity)", WorkflowGuard::costBelowUSD(literal(std::numeric_limits<double>::infinity()))},
        // An argument with a space inside is a context key with that space.
        {"attemptsBelow(max retries)", WorkflowGuard::attemptsBelow(key("max retries"))},
        {"attemptsBelow(1 2)", WorkflowGuard::attemptsBelow(key("1 2"))},
        {"attemptsBelow(a)b)", WorkflowGuard::attemptsBelow(key("a)b"))},
        {"runtimeAvailable(container)", WorkflowGuard::runtimeAvailable(q("container"))},
        {"runtimeAvailable( 0.5 )", WorkflowGuard::runtimeAvailable(q("0.5"))},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {"Always", std::nullopt},
        {"always()", std::nullopt},
        {"always)", std::nullopt},
        {"(always", std::nullopt},
        {"\nalways", std::nullopt},
        {"never", std::nullopt},
        {"attemptsBelow", std::nullopt},
        {"attemptsBelow()", std::nullopt},
        {"attemptsBelow(  )", std::nullopt},
        {"attemptsBelow(1", std::nullopt},
        {"attemptsBelow(1,2)", std::nullopt},
        {"costBelowUSD(0,5)", std::nullopt},
        {"attemptsBelow(min(1))", std::nullopt},
        {"AttemptsBelow(1)", std::nullopt},
        {"attemptsbelow(1)", std::nullopt},
        {"unknown(1)", std::nullopt},
        {"(1)", std::nullopt},
    };
    // Presence is compared first, so a row where only one side has a guard is reported without
    // reading an empty optional, and the remaining rows still run.
    for (const auto& [text, expected] : cases) {
        const auto parsed = WorkflowGuard::parse(q(text));
        EXPECT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (parsed && expected) {
            EXPECT_TRUE(*parsed == *expected) << text << " parsed as " << parsed->functionName().toStdString();
        }
    }

    // Kept out of the table, since not-a-number is unequal even to itself and an equality check
    // could not confirm it.
    const auto nan = WorkflowGuard::parse(q("attemptsBelow(nan)"));
    ASSERT_TRUE(nan && nan->operand());
    EXPECT_TRUE(std::isnan(std::get<WorkflowOperand::Literal>(nan->operand()->value()).value));

    // An absent expression and a blank one both give no guard. A lone line break is not trimmed,
    // but it does not parse either, so the result is the same.
    EXPECT_EQ(WorkflowGuard::parseOptional(std::nullopt), std::nullopt);
    EXPECT_EQ(WorkflowGuard::parseOptional(q(" \t ")), std::nullopt);
    EXPECT_TRUE(WorkflowGuard::parseOptional(q(" always")) == WorkflowGuard::always());
    EXPECT_EQ(WorkflowGuard::parseOptional(q("\n")), std::nullopt);
}

TEST(WorkflowGuard, FunctionNames)
{
    EXPECT_EQ(WorkflowGuard::knownFunctions(),
              (QSet<QString>{q("attemptsBelow"), q("artifactsAtLeast"), q("costBelowUSD"), q("elapsedBelow"),
                             q("runtimeAvailable"), q("always")}));
    for (const QString& name : WorkflowGuard::knownFunctions()) {
        // `always` is the one function written without an argument. The others accept "x" as a
        // context key or a runtime name, so a name listed as known but not handled by `parse`
        // fails here.
        const QString text = name == u"always" ? name : name + u"(x)";
        const auto guard = WorkflowGuard::parse(text);
        ASSERT_TRUE(guard) << name.toStdString();
        EXPECT_EQ(guard->functionName(), name);
    }
}

TEST(WorkflowGuard, ReadsNumbersAsTheCConversionDoes)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The whole text has to be a number. The C function skips leading white space by itself, so "
    // 1" must be refused separately, while "1 " and "1e" leave characters unread. 0x1p-1 is 1 ×
    // 2^-1 = 0.5 and 0X1A is 16 + 10 = 26. 1e400 is beyond the range of a double and becomes
    // infinity instead of failing. The no-break space and the full-width digit one are not part of
    // the C form.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0.5", 0.5},   {"+1e3", 1000},  {"-2", -2},      {".5", 0.5},       {"5.", 5},
        {"0x1p-1", 0.5}, {"0X1A", 26},   {"1e400", inf},  {"-INF", -inf},    {"infinity", inf},
        {"", std::nullopt},    {" 1", std::nullopt},   {"1 ", std::nullopt},  {"\t1", std::nullopt},
        {"\n1", std::nullopt},  {"0,5", std::nullopt},  {"1e", std::nullopt},  {".", std::nullopt},
        {"+", std::nullopt},    {"1_000", std::nullopt}, {"\u00a01", std::nullopt}, {"\uff11", std::nullopt},
        {"one", std::nullopt},  {"0x", std::nullopt},   {"infinit", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(WorkflowGuard::number(q(text)), expected) << text;

    for (const char* nan : {"nan", "NaN", "-nan", "nan(123)"}) {
        const auto value = WorkflowGuard::number(q(nan));
        EXPECT_TRUE(value && std::isnan(*value)) << nan;
    }
    // A NUL stops the C conversion short of the end of the text.
    EXPECT_EQ(WorkflowGuard::number(QString::fromUtf16(u"1\u00002", 3)), std::nullopt);
}

// A process locale with a decimal comma leaves guard numbers alone. The locale is compiled
// into a temporary folder, so the test needs nothing installed beyond the C library's tools.
TEST(WorkflowGuard, NumbersIgnoreTheProcessLocale)
{
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty())
        GTEST_SKIP() << "no localedef to build a locale with a decimal comma";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess build;
    build.start(localedef, {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                            folder.filePath(QStringLiteral("de_DE.UTF-8"))});
    // A machine whose locale sources are missing skips the test instead of failing it.
    if (!build.waitForFinished(60000) || build.exitStatus() != QProcess::NormalExit || build.exitCode() != 0)
        GTEST_SKIP() << "localedef could not build de_DE: " << build.readAllStandardError().toStdString();

    const QByteArray savedPath = qgetenv("LOCPATH");
    // Must be set before the `setlocale` call below, because the C library looks the locale up in
    // this folder at that moment.
    qputenv("LOCPATH", QFile::encodeName(folder.path()));
    // Copied into a string, as a later `setlocale` call may overwrite the storage the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!german) {
        qputenv("LOCPATH", savedPath);
        GTEST_SKIP() << "the built locale could not be set";
    }
    // The process now reads a decimal comma ...
    const double processReads = std::strtod("0,5", nullptr);
    // ... while guards still read the C form.
    const auto point = WorkflowGuard::number(q("0.5"));
    const auto comma = WorkflowGuard::number(q("0,5"));
    const auto parsed = WorkflowGuard::parse(q("costBelowUSD(0.5)"));
    // The readings are held in variables and the locale is put back before they are checked, so
    // the checks and their messages run under the original number format.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // A null array means the variable was not set at all, which is different from set but empty,
    // so it is removed again.
    if (savedPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", savedPath);

    // Shows that the locale really took effect: with a decimal point in force, reading "0,5" would
    // stop at the comma and give 0, and the checks below would prove nothing.
    EXPECT_EQ(processReads, 0.5);
    EXPECT_EQ(point, 0.5);
    EXPECT_EQ(comma, std::nullopt);
    EXPECT_TRUE(parsed == WorkflowGuard::costBelowUSD(literal(0.5)));
}

TEST(WorkflowGuard, Evaluates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* guard;
        WorkflowRunFacts facts;
        qint64 attempts;
        bool holds;
    };
    // "Below" is strict and "at least" includes the limit: a cost of 0.5 fails a limit of 0.5,
    // while one artifact meets a minimum of one. A key that is missing or has no numeric value
    // makes the guard false. The largest 64-bit count is compared as a double, where it and the
    // literal both round to 2^63, so it is not below. Runtime names respect case and are not
    // looked up in the context.
    const Case cases[] = {
        {"always", facts(0), 0, true},
        {"artifactsAtLeast(1)", facts(0), 0, false},
        {"artifactsAtLeast(1)", facts(1), 0, true},
        {"artifactsAtLeast(three)", facts(3), 0, true},
        {"artifactsAtLeast(three)", facts(2), 0, false},
        {"artifactsAtLeast(word)", facts(3), 0, false},
        {"artifactsAtLeast(missing)", facts(3), 0, false},
        {"artifactsAtLeast(no)", facts(0), 0, true},
        {"costBelowUSD(0.5)", facts(0, 0.5), 0, false},
        {"costBelowUSD(0.5)", facts(0, 0.49), 0, true},
        {"costBelowUSD(1)", facts(0, nan), 0, false},
        {"elapsedBelow(60)", facts(0, 0, 60), 0, false},
        {"elapsedBelow(60)", facts(0, 0, 59.999), 0, true},
        {"elapsedBelow(hex)", facts(0, 0, 15), 0, true},
        {"elapsedBelow(inf)", facts(0, 0, 1e300), 0, true},
        {"elapsedBelow(60)", facts(0, 0, nan), 0, false},
        {"attemptsBelow(maxRetries)", facts(0), 1, true},
        {"attemptsBelow(maxRetries)", facts(0), 2, false},
        {"attemptsBelow(yes)", facts(0), 0, true},
        {"attemptsBelow(yes)", facts(0), 1, false},
        // Any comparison with not-a-number is false, "below" and "at least" alike.
        {"attemptsBelow(nan)", facts(0), 0, false},
        {"artifactsAtLeast(nan)", facts(5), 0, false},
        {"artifactsAtLeast(notANumber)", facts(5), 0, false},
        {"attemptsBelow(9223372036854775807)", facts(0), std::numeric_limits<qint64>::max(), false},
        {"artifactsAtLeast(-inf)", facts(std::numeric_limits<qint64>::min()), 0, true},
        {"runtimeAvailable(container)", facts(0, 0, 0, {q("mac"), q("Container")}), 0, false},
        {"runtimeAvailable(container)", facts(0, 0, 0, {q("mac"), q("container")}), 0, true},
        {"runtimeAvailable(maxRetries)", facts(0), 0, false},
    };
    for (const Case& c : cases) {
        const auto guard = WorkflowGuard::parse(q(c.guard));
        // Fatal, because the next line reads the optional; a row that does not parse ends the
        // test.
        ASSERT_TRUE(guard) << c.guard;
        EXPECT_EQ(WorkflowGuard::evaluate(*guard, c.facts, c.attempts, context()), c.holds) << c.guard;
    }
}

TEST(WorkflowGuard, ConstantsAsNumbers)
{
    EXPECT_EQ(WorkflowConstant::number(-2.5).numericValue(), -2.5);
    EXPECT_EQ(WorkflowConstant::boolean(true).numericValue(), 1.0);
    EXPECT_EQ(WorkflowConstant::boolean(false).numericValue(), 0.0);
    // Text goes by the same strict rule as a guard literal: "3" is a number, "3 " with its
    // trailing space is not, nor is empty text.
    EXPECT_EQ(WorkflowConstant::string(q("3")).numericValue(), 3.0);
    EXPECT_EQ(WorkflowConstant::string(q("3 ")).numericValue(), std::nullopt);
    EXPECT_EQ(WorkflowConstant::string(QString()).numericValue(), std::nullopt);

    WorkflowMachine machine;
    machine.context = context();
    EXPECT_EQ(machine.contextNumber(q("maxRetries")), 2.0);
    EXPECT_EQ(machine.contextNumber(q("hex")), 16.0);
    // A constant that is no number and a key that does not exist give the same empty result, so a
    // caller cannot tell them apart from this value.
    EXPECT_EQ(machine.contextNumber(q("word")), std::nullopt);
    EXPECT_EQ(machine.contextNumber(q("missing")), std::nullopt);
}

/*
 * Turns a worker event into the wording, optional tint and symbol that a view shows, and formats
 * the times, numbers and initials used around it. A visitor picks one word() specialisation by the
 * event's payload type; that supplies title and tint, and the symbol is filled in afterwards.
 * Figures pass through the saturating helpers first, so NaN, infinite or oversized values still
 * give defined text. Times are measured against a now passed in by the caller, so the functions
 * never read the clock themselves.
 */
#include "QuillmarUI/Workers/QMEventPresentation.h"

#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "models/Coding/Text.h"

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <string>
#include <limits>

namespace quillmar::ui {

namespace QMNumbers {

namespace {
// The largest doubles that still convert to qint64.
constexpr double kHigh = 9223372036854774784.0;
// This is exactly -2^63. The upper limit is 2^63 - 1024 because 2^63 - 1 has no exact double and
// would round up to 2^63, which no longer fits.
constexpr double kLow = -9223372036854775808.0;

// Casting an out-of-range double to an integer is undefined, so NaN becomes 0 and anything at or
// past a limit becomes the nearest qint64 extreme.
qint64 toInt64(double whole)
{
    if (std::isnan(whole))
        return 0;
    if (whole >= kHigh)
        return std::numeric_limits<qint64>::max();
    if (whole <= kLow)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(whole);
}
} // namespace

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
qint64 rounded(double value)
{
    return toInt64(std::round(value));
}

qint64 truncated(double value)
{
    return toInt64(std::trunc(value));
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Two numbers of opposite sign cannot overflow, so on overflow the sign of b alone tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// The format must consume exactly one double. snprintf returns the length the text needs even when
// it was cut, so a result of 64 or more triggers a second pass with an exact buffer: 1e300 as
// "%.2f" needs 304 characters.
QString printf(const char* format, double value)
{
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, format, value);
    if (length < 0)
        return {};
    if (std::size_t(length) < sizeof buffer)
        return QString::fromLatin1(buffer, length);
    // Only a huge figure needs more room.
    std::string wide(std::size_t(length) + 1, '\0');
    std::snprintf(wide.data(), wide.size(), format, value);
    return QString::fromLatin1(wide.data(), length);
}

} // namespace QMNumbers

namespace {

using Kind = WorkerEventKind;

QString number(qint64 value)
{
    return QString::number(value);
}

// Declared without a general body, so a new event payload without its own specialisation fails to
// build instead of showing empty text.
template <typename Case>
QMEventPresentation word(const Case& payload, Date now);

// Leaves the symbol empty; QMEventPresentation::of sets it for every event.
QMEventPresentation plain(QString title)
{
    return {std::move(title), {}, std::nullopt};
}

QMEventPresentation tinted(QString title, const QMColorToken& tint)
{
    return {std::move(title), {}, tint};
}

template <>
QMEventPresentation word(const Kind::StartedTask& c, Date)
{
    // A title that says so already ("Session started") is not said twice.
    if (c.title.endsWith(QStringLiteral(" started"), Qt::CaseInsensitive))
        return plain(c.title);
    return plain(QStringLiteral("Started ") + c.title);
}

// The summary is added on success and failure alike, as in "Failed — disk full", but only a
// failure is tinted.
template <>
QMEventPresentation word(const Kind::FinishedTask& c, Date)
{
    QString title = c.success ? QStringLiteral("Finished") : QStringLiteral("Failed");
    if (c.summary)
        title += QStringLiteral(" — ") + *c.summary;
    return c.success ? plain(title) : tinted(title, QMColor::negative);
}

template <>
QMEventPresentation word(const Kind::NeedsApproval&, Date)
{
    return tinted(QStringLiteral("Needs approval"), QMColor::caution);
}

template <>
QMEventPresentation word(const Kind::NeedsClarification& c, Date)
{
    return tinted(QStringLiteral("Needs input: ") + c.question, QMColor::caution);
}

template <>
QMEventPresentation word(const Kind::Paused&, Date)
{
    return plain(QStringLiteral("Paused"));
}

template <>
QMEventPresentation word(const Kind::Resumed&, Date)
{
    return plain(QStringLiteral("Resumed"));
}

template <>
QMEventPresentation word(const Kind::Searching& c, Date)
{
    return plain(c.query ? QString(QStringLiteral("Searching “") + *c.query + u'”') : QStringLiteral("Searching"));
}

template <>
QMEventPresentation word(const Kind::Deploying& c, Date)
{
    return plain(c.target ? QString(QStringLiteral("Deploying ") + *c.target) : QStringLiteral("Deploying"));
}

// A label replaces the percentage entirely. The percent is printed on its own scale without
// clamping, so 42.4 reads "Reviewing 42%".
template <>
QMEventPresentation word(const Kind::ReviewProgress& c, Date)
{
    return plain(c.label ? *c.label : QString(QStringLiteral("Reviewing ") + number(QMNumbers::rounded(c.percent)) + u'%'));
}

template <>
QMEventPresentation word(const Kind::ReviewComplete& c, Date)
{
    if (c.issueCount == 0)
        return plain(QStringLiteral("Review complete — no issues"));
    return plain(QStringLiteral("Review complete — ") + number(c.issueCount)
                 + (c.issueCount == 1 ? QStringLiteral(" issue") : QStringLiteral(" issues")));
}

template <>
QMEventPresentation word(const Kind::ScreenshotAvailable&, Date)
{
    return plain(QStringLiteral("Screenshot available"));
}

template <>
QMEventPresentation word(const Kind::Progress& c, Date)
{
    return plain(c.label ? *c.label : QString(number(QMNumbers::rounded(c.percent)) + QStringLiteral("% done")));
}

template <>
QMEventPresentation word(const Kind::Error& c, Date)
{
    return tinted(c.message, QMColor::negative);
}

template <>
QMEventPresentation word(const Kind::Idle&, Date)
{
    return plain(QStringLiteral("Idle"));
}

template <>
QMEventPresentation word(const Kind::Unknown& c, Date)
{
    return plain(c.label);
}

template <>
QMEventPresentation word(const Kind::ToolInvoked& c, Date)
{
    // The call is asked for, not yet run: it may wait on an approval or be refused.
    return plain(c.inputSummary ? QString(c.tool + QStringLiteral(" — ") + *c.inputSummary)
                                : QString(QStringLiteral("Asked to run ") + c.tool));
}

template <>
QMEventPresentation word(const Kind::ToolFinished& c, Date)
{
    // A missing tool name falls back to a generic word, giving "Tool finished" or "Tool failed".
    const QString tool = c.tool ? *c.tool : QStringLiteral("Tool");
    if (c.success)
        return plain(tool + QStringLiteral(" finished"));
    return tinted(tool + QStringLiteral(" failed"), QMColor::negative);
}

// Input and output tokens are added with saturation, and the cost appears only when present: 1200
// and 300 tokens at 0.037 read "1500 tokens · $0.04".
template <>
QMEventPresentation word(const Kind::UsageUpdated& c, Date)
{
    const qint64 total = QMNumbers::saturatingAdd(c.usage.inputTokens, c.usage.outputTokens);
    QString title = number(total) + QStringLiteral(" tokens");
    if (c.usage.costUSD)
        title += QStringLiteral(" · $") + QMNumbers::printf("%.2f", *c.usage.costUSD);
    return plain(title);
}

template <>
QMEventPresentation word(const Kind::ContextChanged& c, Date)
{
    // A limit below 1 gives no meaningful share and could divide by zero, so no figure is shown.
    if (c.maxTokens < 1)
        return plain(QStringLiteral("Context updated"));
    // Converted to double before multiplying, so a large count cannot overflow. Truncating
    // afterwards keeps a nearly full context below 100: 199900 of 200000 reads "Context 99%".
    const double percent = double(c.usedTokens) * 100.0 / double(c.maxTokens);
    return plain(QStringLiteral("Context ") + number(QMNumbers::truncated(percent)) + u'%');
}

// The one wording that depends on now.
template <>
QMEventPresentation word(const Kind::SessionUpdated& c, Date now)
{
    if (!c.session.resetAt)
        return plain(QStringLiteral("Session updated"));
    return plain(QStringLiteral("Session resets ") + QMRelativeTime::countdown(*c.session.resetAt, now));
}

} // namespace

// Symbols are chosen from the whole kind and wording from its payload, so a new kind needs
// attention in both places.
QMEventPresentation QMEventPresentation::of(const WorkerEventKind& kind, Date now)
{
    QMEventPresentation presentation = std::visit([now](const auto& payload) { return word(payload, now); }, kind.value);
    presentation.symbol = QMSymbols::event(kind);
    return presentation;
}

namespace QMRelativeTime {

// Each step truncates, so 119 s reads "1m" and 3599 s "59m". From seven days on, the local
// calendar date replaces the age, with the month name from the default locale.
QString elapsed(Date date, Date now)
{
    const double x = now.secondsSince(date);
    // NaN and every future date read "now".
    if (!(x >= 5))
        return QStringLiteral("now");
    if (x < 60)
        return QString::number(QMNumbers::truncated(x)) + u's';
    if (x < 3600)
        return QString::number(QMNumbers::truncated(x / 60)) + u'm';
    if (x < 86400)
        return QString::number(QMNumbers::truncated(x / 3600)) + u'h';
    if (x < 604800)
        return QString::number(QMNumbers::truncated(x / 86400)) + u'd';
    return QLocale().toString(date.toDateTime().toLocalTime(), QStringLiteral("MMM d"));
}

// A target that is past, NaN or at most 60 s away reads "soon". Later ones round down, so 5400 s
// reads "≈1h", and days have no upper limit.
QString countdown(Date target, Date now)
{
    const double x = target.secondsSince(now);
    if (!(x > 60))
        return QStringLiteral("soon");
    if (x < 3600)
        return u'≈' + QString::number(QMNumbers::truncated(x / 60)) + u'm';
    if (x < 86400)
        return u'≈' + QString::number(QMNumbers::truncated(x / 3600)) + u'h';
    return u'≈' + QString::number(QMNumbers::truncated(x / 86400)) + u'd';
}

// Rounds up, so a running countdown reaches 0:00 only when no time is left: 0.3 gives "0:01" and
// 59.2 gives "1:00". Minutes are not split into hours, so 3725 s reads "62:05". NaN and negative
// values read "0:00".
QString clock(double seconds)
{
    if (!(seconds > 0))
        return QStringLiteral("0:00");
    const qint64 whole = QMNumbers::truncated(std::ceil(seconds));
    return QString::number(whole / 60) + u':' + QStringLiteral("%1").arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace QMRelativeTime

// Uses the first two words, ignoring repeated spaces: "blue harbour fox" gives "BH". A name that
// is empty or only spaces gives a bullet, so the result is never empty.
QString initials(const QString& name)
{
    QString result;
    int taken = 0;
    for (const QString& piece : name.split(u' ', Qt::SkipEmptyParts)) {
        if (taken == 2)
            break;
        result += text::prefixCharacters(piece, 1);
        ++taken;
    }
    if (result.isEmpty())
        return QStringLiteral("•");
    return result.toUpper();
}

} // namespace quillmar::ui

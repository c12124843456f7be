/*
 * Turns a run summary into sentences for the user and moves it to and from two stored forms. In
 * string metadata, defaults are kept as missing keys and damaged optional entries are tolerated on
 * reading; in JSON the fields are written one by one and the main ones are required. The store
 * step ties the parts together: it writes the summary's keys, then adds or removes the note, so
 * both describe the same run.
 */
#include "models/Sessions/Commands/ExecutionSummary.h"


#include <QRegularExpression>

#include <cmath>

namespace quillmar {

namespace {

bool isAuto(const RuntimePreference& preference) { return preference.kind() == RuntimePreference::Kind::automatic; }

// A plain decimal number, as "executionLatencyMS" holds it: no blanks, no inf or nan.
std::optional<double> executionLatencyFromText(const QString& text)
{
    // Anchored at both ends, so the whole text must be the number: "1500", "-.5" and "2e3" pass,
    // while "1500 ms" and "nan" do not. It is static so the pattern is built once.
    static const QRegularExpression decimal(QStringLiteral(R"(\A[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\z)"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The pattern limits the shape, not the size: "1e999" matches it but has no finite double, so
    // it is turned away here.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Whole milliseconds, halves away from zero; none when the count has no 64-bit form.
std::optional<qint64> executionLatencyMilliseconds(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    // Must come before the cast, because converting a double outside the 64-bit range is
    // undefined. The limit sits just under 2^63, about 9.22e18. The finite test is needed for nan,
    // which would pass the size comparison.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(ms);
}

} // namespace

std::optional<QString> ExecutionSummary::placePhrase() const
{
    switch (runtime.kind()) {
    case RuntimePreference::Kind::automatic:
        return std::nullopt;
    case RuntimePreference::Kind::mac:
    case RuntimePreference::Kind::container:
        return QStringLiteral("this computer");
    case RuntimePreference::Kind::dockerContainer:
        return QStringLiteral("this computer, in Docker");
    case RuntimePreference::Kind::existingWorker:
        return QStringLiteral("this case's existing worker");
    // Leaves the switch for the server lookup below, where an empty server id is treated like a
    // missing one.
    case RuntimePreference::Kind::cloud:
        break;
    }
    const auto& server = runtime.serverID();
    if (server && !server->isEmpty())
        return *server;
    return QStringLiteral("the cloud");
}

std::optional<QString> ExecutionSummary::note() const
{
    const auto place = placePhrase();
    if (!place)
        return std::nullopt;
    // A reason takes priority over the automatic wording. For a run on the Mac with the reason
    // "Docker is stopped" this gives "Ran on this computer — Docker is stopped." The closing full
    // stop is added here.
    if (fallbackReason && !fallbackReason->isEmpty())
        return QString(u"Ran on " + *place + u" \u2014 " + *fallbackReason + u".");
    if (isAuto(statedRuntime))
        return QString(u"Ran automatically on " + *place + u".");
    return QString(u"Ran on " + *place + u".");
}

std::optional<QString> ExecutionSummary::noteWorthWriting() const
{
    const RuntimePreference::Kind ran = runtime.kind();
    // Tests whether a reason is present, not whether it has text. An automatic run on the Mac with
    // an empty reason therefore still gets a note, "Ran automatically on this computer."
    if (!fallbackReason && isAuto(statedRuntime) && (ran == RuntimePreference::Kind::mac || ran == RuntimePreference::Kind::container))
        return std::nullopt;
    return note();
}

StringMap ExecutionSummary::writing(const std::optional<StringMap>& metadata) const
{
    // Works on a copy. Each optional key below is either written or removed, so nothing from an
    // earlier summary survives in a reused map.
    StringMap map = metadata.value_or(StringMap{});
    map.insert(ExecutionSummaryKeys::runtime, runtime.shortForm());
    // Automatic is stored as a missing key, which fromMetadata reads back as automatic.
    if (isAuto(statedRuntime))
        map.remove(ExecutionSummaryKeys::stated);
    else
        map.insert(ExecutionSummaryKeys::stated, statedRuntime.shortForm());
    if (fallbackReason && !fallbackReason->isEmpty())
        map.insert(ExecutionSummaryKeys::fallback, *fallbackReason);
    else
        map.remove(ExecutionSummaryKeys::fallback);
    // Seconds become whole milliseconds in the text, so 1.5 is stored as "1500" and read back as
    // 1.5, while 1.2344 comes back as 1.234.
    const auto ms = launchLatency ? executionLatencyMilliseconds(*launchLatency) : std::nullopt;
    if (ms)
        map.insert(ExecutionSummaryKeys::latencyMS, QString::number(*ms));
    else
        map.remove(ExecutionSummaryKeys::latencyMS);
    if (workspaceSource == WorkspaceSource::none)
        map.remove(ExecutionSummaryKeys::workspace);
    else
        map.insert(ExecutionSummaryKeys::workspace, rawValue(workspaceSource));
    return map;
}

std::optional<ExecutionSummary> ExecutionSummary::fromMetadata(const std::optional<StringMap>& metadata)
{
    if (!metadata || metadata->isEmpty())
        return std::nullopt;
    const auto ran = metadata->constFind(ExecutionSummaryKeys::runtime);
    if (ran == metadata->constEnd())
        return std::nullopt;
    // The runtime is the one entry that decides whether there is a summary at all; trouble in the
    // entries after it only costs that entry.
    auto runtime = RuntimePreference::parseShortForm(ran.value());
    if (!runtime)
        return std::nullopt;

    ExecutionSummary summary;
    summary.runtime = std::move(*runtime);
    const auto stated = metadata->constFind(ExecutionSummaryKeys::stated);
    // A missing entry and an unreadable one both end up as automatic.
    summary.statedRuntime = stated == metadata->constEnd()
                                ? RuntimePreference::automatic()
                                : RuntimePreference::parseShortForm(stated.value()).value_or(RuntimePreference::automatic());
    if (const auto fallback = metadata->constFind(ExecutionSummaryKeys::fallback); fallback != metadata->constEnd())
        summary.fallbackReason = fallback.value();
    if (const auto latency = metadata->constFind(ExecutionSummaryKeys::latencyMS); latency != metadata->constEnd()) {
        if (const auto ms = executionLatencyFromText(latency.value()))
            summary.launchLatency = *ms / 1000.0;
    }
    // Text that matches no case becomes none instead of failing the read.
    summary.workspaceSource = enumFromRawValue<WorkspaceSource>(metadata->value(ExecutionSummaryKeys::workspace))
                                  .value_or(WorkspaceSource::none);
    return summary;
}

void ExecutionSummary::store(std::optional<StringMap>& metadata, const std::optional<ExecutionSummary>& summary)
{
    StringMap map = metadata.value_or(StringMap{});
    if (!summary) {
        // Removes only the summary's own keys and the note, since the map also carries entries
        // that belong to others.
        for (const QString& key : ExecutionSummaryKeys::all)
            map.remove(key);
        map.remove(kRuntimeNoteKey);
    } else {
        map = summary->writing(map);
        const auto sentence = summary->noteWorthWriting();
        if (sentence)
            map.insert(kRuntimeNoteKey, *sentence);
        else
            map.remove(kRuntimeNoteKey);
    }
    // Only the removal path can get here with an empty map, because writing a summary always
    // inserts the runtime.
    if (map.isEmpty())
        metadata.reset();
    else
        metadata = std::move(map);
}

// Unlike the metadata form, this passes on the latency in unrounded seconds and hands over an
// empty reason as it is. The key names must stay in step with decode.
void ExecutionSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"runtime", runtime);
    out.write(u"statedRuntime", statedRuntime);
    out.write(u"fallbackReason", fallbackReason);
    out.write(u"launchLatency", launchLatency);
    out.write(u"workspaceSource", workspaceSource);
}

ExecutionSummary ExecutionSummary::decode(const JsonObjectReader& in)
{
    ExecutionSummary summary;
    summary.runtime = in.required<RuntimePreference>(u"runtime");
    summary.statedRuntime = in.required<RuntimePreference>(u"statedRuntime");
    summary.fallbackReason = in.optional<QString>(u"fallbackReason");
    summary.launchLatency = in.optional<double>(u"launchLatency");
    summary.workspaceSource = in.required<WorkspaceSource>(u"workspaceSource");
    return summary;
}


} // namespace quillmar

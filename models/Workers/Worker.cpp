/*
 * Builds and codes workers, and gives typed access to the facts kept as text in the metadata map.
 * Getters and setters share the key constants below and leave the text form to the stringmap
 * helpers, adding their own defaults and range rules on top. The executor accessors also depend on
 * provider, so that member has to be set before setExecutorKind() is called. Coding carries the
 * map as a whole, without looking at its keys.
 */
#include "models/Workers/Worker.h"

#include "models/Coding/Text.h"

#include <limits>

namespace quillmar {

namespace {

// These strings are the stored form: changing one makes facts already saved under the old key
// unreachable.
const QString kBackendKey = QStringLiteral("backend");
const QString kContainerNameKey = QStringLiteral("containerName");
const QString kFinishedKey = QStringLiteral("finished");
const QString kAdoptedKey = QStringLiteral("adopted");
const QString kTerminalKey = QStringLiteral("terminal");
const QString kSolutionIDKey = QStringLiteral("solutionID");
const QString kAutomationIDKey = QStringLiteral("automationID");
const QString kRunIDKey = QStringLiteral("runID");
const QString kPlanStepIDKey = QStringLiteral("planStepID");
const QString kPreviewPortKey = QStringLiteral("previewPort");
const QString kSessionIDKey = QStringLiteral("sessionID");
const QString kSessionNameKey = QStringLiteral("sessionName");
const QString kRuntimeHostIDKey = QStringLiteral("runtimeHostID");
const QString kSessionFactsKey = QStringLiteral("sessionFacts");
const QString kExecutorKey = QStringLiteral("executor");
const QString kLastReconnectAtKey = QStringLiteral("lastReconnectAt");
const QString kReconnectsKey = QStringLiteral("reconnects");

constexpr qsizetype kContainerSafeNameLength = 40;

// Missing, zero and negative numbers all become 1: none gives 1, -3 gives 1, 4 stays 4.
qint64 atLeastOne(std::optional<qint64> value)
{
    return value && *value >= 1 ? *value : 1;
}

// Both executor accessors use this one rule, so the value left out on writing is the one filled in
// on reading.
ExecutorKind defaultExecutor(AgentProvider provider)
{
    return provider == AgentProvider::deterministic ? ExecutorKind::deterministic : ExecutorKind::agent;
}

} // namespace

// name is copied into its member, not moved, because the wakeName initialiser that runs next may
// still need the parameter. Moving it would leave the fallback reading a moved-from string.
Worker::Worker(WorkerID id, QString name, std::optional<QString> wakeName, QString avatarSymbol, QString role,
               QString personality, AgentProvider provider, WorkerStatus status, std::optional<TaskID> currentTaskID,
               QSet<QString> capabilities, QString runtime, QUuid machineID, std::optional<Date> lastEventAt,
               std::optional<StringMap> metadata)
    : id(id),
      name(name),
      wakeName(wakeName ? std::move(*wakeName) : name),
      avatarSymbol(std::move(avatarSymbol)),
      role(std::move(role)),
      personality(std::move(personality)),
      provider(provider),
      status(status),
      currentTaskID(currentTaskID),
      capabilities(std::move(capabilities)),
      runtime(std::move(runtime)),
      machineID(machineID),
      lastEventAt(lastEventAt),
      metadata(std::move(metadata))
{
}

std::optional<QString> Worker::backend() const
{
    return stringmap::text(metadata, kBackendKey);
}

void Worker::setBackend(const std::optional<QString>& value)
{
    stringmap::setText(metadata, kBackendKey, value);
}

QString Worker::containerName() const
{
    // The fallback follows the current name, so without the key a renamed worker reports a
    // different container name.
    return stringmap::text(metadata, kContainerNameKey).value_or(name);
}

qint64 Worker::squadOrdinal() const
{
    return atLeastOne(stringmap::integer(metadata, SquadKey::ordinal));
}

qint64 Worker::squadDepth() const
{
    return atLeastOne(stringmap::integer(metadata, SquadKey::depth));
}

bool Worker::finished() const
{
    return stringmap::flag(metadata, kFinishedKey);
}

void Worker::setFinished(bool value)
{
    stringmap::setFlag(metadata, kFinishedKey, value);
}

bool Worker::isAdopted() const
{
    return stringmap::flag(metadata, kAdoptedKey);
}

bool Worker::hasLiveTerminal() const
{
    // Looks only for the key, so even a stored "false" counts as live.
    return metadata && metadata->contains(kTerminalKey);
}

std::optional<QString> Worker::solutionID() const
{
    return stringmap::text(metadata, kSolutionIDKey);
}

std::optional<QString> Worker::automationID() const
{
    return stringmap::text(metadata, kAutomationIDKey);
}

std::optional<QString> Worker::automationRunID() const
{
    return stringmap::text(metadata, kRunIDKey);
}

std::optional<QString> Worker::planStepID() const
{
    return stringmap::text(metadata, kPlanStepIDKey);
}

std::optional<qint64> Worker::previewPort() const
{
    return stringmap::integer(metadata, kPreviewPortKey);
}

void Worker::setPreviewPort(std::optional<qint64> value)
{
    stringmap::setInteger(metadata, kPreviewPortKey, value);
}

std::optional<WorkSessionID> Worker::sessionID() const
{
    if (auto uuid = stringmap::uuid(metadata, kSessionIDKey))
        return WorkSessionID(*uuid);
    return std::nullopt;
}

void Worker::setSessionID(const std::optional<WorkSessionID>& value)
{
    stringmap::setUuid(metadata, kSessionIDKey, value ? std::optional<QUuid>(value->rawValue()) : std::nullopt);
}

std::optional<QString> Worker::sessionName() const
{
    return stringmap::text(metadata, kSessionNameKey);
}

void Worker::setSessionName(const std::optional<QString>& value)
{
    stringmap::setText(metadata, kSessionNameKey, value);
}

std::optional<QString> Worker::runtimeHostID() const
{
    // The map is a public member and can also arrive through decode(), past the setter, so empty
    // text has to be filtered on reading too.
    auto value = stringmap::text(metadata, kRuntimeHostIDKey);
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

void Worker::setRuntimeHostID(const std::optional<QString>& value)
{
    stringmap::setText(metadata, kRuntimeHostIDKey, value && !value->isEmpty() ? value : std::nullopt);
}

StringMap Worker::sessionFacts() const
{
    return stringmap::smallMap(metadata, kSessionFactsKey);
}

void Worker::setSessionFacts(const StringMap& value)
{
    stringmap::setSmallMap(metadata, kSessionFactsKey, value);
}

ExecutorKind Worker::executorKind() const
{
    // Missing text and a name that matches no kind both fall through to the default, so an
    // unfamiliar executor doesn't fail the read.
    if (auto text = stringmap::text(metadata, kExecutorKey)) {
        if (auto kind = enumFromRawValue<ExecutorKind>(*text))
            return *kind;
    }
    return defaultExecutor(provider);
}

void Worker::setExecutorKind(ExecutorKind value)
{
    // Choosing the default removes any earlier override, and the worker then follows its provider:
    // without the key, changing provider from deterministic to another moves the executor from
    // deterministic to agent.
    stringmap::setText(metadata, kExecutorKey,
                       value == defaultExecutor(provider) ? std::nullopt : std::optional<QString>(rawValue(value)));
}

std::optional<qint64> Worker::reconnectCount() const
{
    auto value = stringmap::integer(metadata, kReconnectsKey);
    if (value && *value < 0)
        return std::nullopt;
    return value;
}

void Worker::setReconnectCount(std::optional<qint64> value)
{
    stringmap::setInteger(metadata, kReconnectsKey, value && *value >= 0 ? value : std::nullopt);
}

std::optional<Date> Worker::lastReconnectAt() const
{
    return stringmap::date(metadata, kLastReconnectAtKey);
}

void Worker::setLastReconnectAt(std::optional<Date> value)
{
    stringmap::setDate(metadata, kLastReconnectAtKey, value);
}

void Worker::noteReconnect(Date at)
{
    // A negative stored count reads as none, so counting starts again: -2 gives 0 here, and 1 is
    // written.
    const qint64 count = reconnectCount().value_or(0);
    // At the largest qint64 the count stays where it is, since adding one would be signed
    // overflow, which is undefined.
    setReconnectCount(count < std::numeric_limits<qint64>::max() ? count + 1 : count);
    setLastReconnectAt(at);
}

bool Worker::supports(RuntimeCapability capability) const
{
    // The set holds plain text, so names that match no known capability survive decoding and
    // encoding without affecting this test.
    return capabilities.contains(rawValue(capability));
}

QString Worker::containerSafeName(const QString& text)
{
    // Different texts can share a result: "Build Bot" and "build-bot" both give "build-bot", so it
    // can't tell two workers apart by itself.
    return text::slug(text, kContainerSafeNameLength, QStringLiteral("job"));
}

void Worker::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"wakeName", wakeName);
    out.write(u"avatarSymbol", avatarSymbol);
    out.write(u"role", role);
    out.write(u"personality", personality);
    out.write(u"provider", provider);
    out.write(u"status", status);
    out.write(u"currentTaskID", currentTaskID);
    out.write(u"capabilities", capabilities);
    out.write(u"runtime", runtime);
    out.write(u"machineID", machineID);
    out.write(u"lastEventAt", lastEventAt);
    out.write(u"metadata", metadata);
}

Worker Worker::decode(const JsonObjectReader& in)
{
    Worker w;
    w.id = in.required<WorkerID>(u"id");
    w.name = in.required<QString>(u"name");
    // Falling back to name belongs to the constructor; a stored worker without a wakeName is
    // refused.
    w.wakeName = in.required<QString>(u"wakeName");
    w.avatarSymbol = in.required<QString>(u"avatarSymbol");
    w.role = in.required<QString>(u"role");
    w.personality = in.required<QString>(u"personality");
    w.provider = in.required<AgentProvider>(u"provider");
    w.status = in.required<WorkerStatus>(u"status");
    w.currentTaskID = in.optional<TaskID>(u"currentTaskID");
    w.capabilities = in.defaulted<QSet<QString>>(u"capabilities", {});
    w.runtime = in.required<QString>(u"runtime");
    w.machineID = in.required<QUuid>(u"machineID");
    w.lastEventAt = in.optional<Date>(u"lastEventAt");
    // Stays absent when missing, unlike capabilities, which default to an empty set: here absent
    // and empty must remain distinct.
    w.metadata = in.optional<StringMap>(u"metadata");
    return w;
}

Worker::Worker(const Worker& other) = default;
Worker::Worker(Worker&& other) noexcept = default;
Worker& Worker::operator=(const Worker& other) = default;
Worker& Worker::operator=(Worker&& other) noexcept = default;
Worker::~Worker() = default;

} // namespace quillmar

/*
 * Converts a registry snapshot, and the bot and schedule summaries inside it, to JSON and back.
 * Each record has an encode that writes its members under fixed keys and a decode that reads the
 * same keys into a new value. The snapshot hands its nested records and lists to the coding layer,
 * which in turn reaches the summaries' own functions. A member therefore has to be named alike in
 * both functions of its record, or it is lost on a round trip.
 */
#include "models/Snapshot/RegistrySnapshot.h"

namespace quillmar {

void BotSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"helpsWith", helpsWith);
    out.write(u"colorID", colorID);
    out.write(u"sessionID", sessionID);
    out.write(u"isLive", isLive);
    out.write(u"needsYou", needsYou);
    out.write(u"hasUnread", hasUnread);
}

// The three flags are required although the struct gives them defaults: a bot without isLive is
// refused, not taken to be offline.
BotSummary BotSummary::decode(const JsonObjectReader& in)
{
    BotSummary bot;
    bot.id = in.required<QString>(u"id");
    bot.name = in.required<QString>(u"name");
    bot.helpsWith = in.required<QString>(u"helpsWith");
    // Missing and null both give an absent value for these two, but a value that is present must
    // still have the right type.
    bot.colorID = in.optional<QString>(u"colorID");
    bot.sessionID = in.optional<WorkSessionID>(u"sessionID");
    bot.isLive = in.required<bool>(u"isLive");
    bot.needsYou = in.required<bool>(u"needsYou");
    bot.hasUnread = in.required<bool>(u"hasUnread");
    return bot;
}

void ScheduleSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"enabled", enabled);
    out.write(u"nextRunAt", nextRunAt);
}

// Only nextRunAt may be absent. How its date is written is not decided here; the caller picks the
// form when it starts the conversion.
ScheduleSummary ScheduleSummary::decode(const JsonObjectReader& in)
{
    ScheduleSummary schedule;
    schedule.id = in.required<QString>(u"id");
    schedule.name = in.required<QString>(u"name");
    schedule.enabled = in.required<bool>(u"enabled");
    schedule.nextRunAt = in.optional<Date>(u"nextRunAt");
    return schedule;
}

void RegistrySnapshot::encode(JsonObjectWriter& out) const
{
    out.write(u"machine", machine);
    out.write(u"workers", workers);
    out.write(u"activeTasks", activeTasks);
    out.write(u"pendingApprovals", pendingApprovals);
    out.write(u"recentEvents", recentEvents);
    out.write(u"generatedAt", generatedAt);
    out.write(u"version", version);
    out.write(u"runtimeStats", runtimeStats);
    out.write(u"policy", policy);
    out.write(u"sessions", sessions);
    out.write(u"outboxDocuments", outboxDocuments);
    out.write(u"tasks", tasks);
    out.write(u"runtimeHosts", runtimeHosts);
    out.write(u"moves", moves);
    out.write(u"supervisors", supervisors);
    out.write(u"bots", bots);
    out.write(u"schedules", schedules);
}

// Members are read into a local value that is returned only at the end, so when a read throws the
// caller gets no half-filled snapshot.
RegistrySnapshot RegistrySnapshot::decode(const JsonObjectReader& in)
{
    RegistrySnapshot snapshot;
    snapshot.machine = in.required<Machine>(u"machine");
    // These lists are strict, unlike the lenient file list of a skill: a single worker that can't
    // be decoded fails the whole read.
    snapshot.workers = in.required<QList<Worker>>(u"workers");
    snapshot.activeTasks = in.required<QList<WorkerTask>>(u"activeTasks");
    snapshot.pendingApprovals = in.required<QList<ApprovalRequest>>(u"pendingApprovals");
    snapshot.recentEvents = in.required<QList<WorkerEvent>>(u"recentEvents");
    snapshot.generatedAt = in.required<Date>(u"generatedAt");
    snapshot.version = in.required<std::uint64_t>(u"version");
    // From here on each member must stay optional. Making one required would reject snapshots from
    // senders that don't write it.
    snapshot.runtimeStats = in.optional<QList<WorkerRuntimeStats>>(u"runtimeStats");
    snapshot.policy = in.optional<PolicySnapshot>(u"policy");
    snapshot.sessions = in.optional<QList<WorkSession>>(u"sessions");
    snapshot.outboxDocuments = in.optional<QList<OutboxDocument>>(u"outboxDocuments");
    snapshot.tasks = in.optional<QList<WorkTask>>(u"tasks");
    snapshot.runtimeHosts = in.optional<QList<RuntimeHostSummary>>(u"runtimeHosts");
    snapshot.moves = in.optional<QMap<QString, MoveSummary>>(u"moves");
    snapshot.supervisors = in.optional<QList<SupervisorSummary>>(u"supervisors");
    snapshot.bots = in.optional<QList<BotSummary>>(u"bots");
    snapshot.schedules = in.optional<QList<ScheduleSummary>>(u"schedules");
    return snapshot;
}

} // namespace quillmar

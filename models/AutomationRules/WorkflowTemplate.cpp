/*
 * Writes and reads index entries and workflow outlines member by member, under the same key names
 * in both directions. Reading supplies empty values for missing plain members, so callers judge an
 * entry by its contents afterwards.
 */
#include "models/AutomationRules/WorkflowTemplate.h"

namespace quillmar {

void WorkflowTemplate::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"category", category);
    out.write(u"source", source);
    out.write(u"rawURL", rawURL);
    out.write(u"webURL", webURL);
    out.write(u"nodeCount", nodeCount);
    out.write(u"indexedAt", indexedAt);
    out.write(u"views", views);
    out.write(u"summary", summary);
    out.write(u"verified", verified);
    out.write(u"connectors", connectors);
    out.write(u"createdAt", createdAt);
}

WorkflowTemplate WorkflowTemplate::decode(const JsonObjectReader& in)
{
    WorkflowTemplate entry;
    // An empty object reads without an error: these five strings become empty, and `isUsable()` is
    // then false because id, name and rawURL are among them.
    entry.id = in.defaulted<QString>(u"id", {});
    entry.name = in.defaulted<QString>(u"name", {});
    entry.category = in.defaulted<QString>(u"category", {});
    entry.source = in.defaulted<QString>(u"source", {});
    entry.rawURL = in.defaulted<QString>(u"rawURL", {});
    // From here on a missing member stays unset, which keeps an unreported `nodeCount` or `views`
    // apart from a reported 0. The exception is none of the strings above, which cannot tell
    // missing from empty.
    entry.webURL = in.optional<QString>(u"webURL");
    entry.nodeCount = in.optional<qint64>(u"nodeCount");
    entry.indexedAt = in.optional<QString>(u"indexedAt");
    entry.views = in.optional<qint64>(u"views");
    entry.summary = in.optional<QString>(u"summary");
    entry.verified = in.optional<bool>(u"verified");
    entry.connectors = in.optional<QStringList>(u"connectors");
    entry.createdAt = in.optional<QString>(u"createdAt");
    return entry;
}

void WorkflowStructure::Step::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"type", type);
}

WorkflowStructure::Step WorkflowStructure::Step::decode(const JsonObjectReader& in)
{
    return Step{in.defaulted<QString>(u"name", {}), in.defaulted<QString>(u"type", {})};
}

void WorkflowStructure::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"steps", steps);
}

WorkflowStructure WorkflowStructure::decode(const JsonObjectReader& in)
{
    // Missing steps give an empty outline.
    return WorkflowStructure{in.defaulted<QString>(u"name", {}), in.defaulted<QList<Step>>(u"steps", {})};
}

} // namespace quillmar

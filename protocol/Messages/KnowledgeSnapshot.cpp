/*
 * Reads and writes knowledge pages and the snapshot that holds them, and forms a page's id. Each
 * decode maps the member names to their keys before it reads any member.
 */
#include "protocol/Messages/KnowledgeSnapshot.h"

#include "protocol/Messages/MessageKeys.h"

namespace quillmar {

QString KnowledgePage::id() const
{
    // The title is not escaped. Kind names hold no colon, so the first one ends the kind: a policy
    // titled "Travel: EU" gives "policy:Travel: EU".
    return rawValue(kind) + u':' + title;
}

void KnowledgePage::encode(JsonObjectWriter& out) const
{
    out.write(u"kind", kind);
    out.write(u"title", title);
    out.write(u"markdown", markdown);
    out.write(u"updatedAt", updatedAt);
    out.write(u"provenance", provenance);
}

KnowledgePage KnowledgePage::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    return KnowledgePage{in.required<Kind>(u"kind"), in.required<QString>(u"title"), in.required<QString>(u"markdown"),
                         in.optional<Date>(u"updatedAt"), in.optional<QString>(u"provenance")};
}

void KnowledgeSnapshot::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"pages", pages);
    out.write(u"generatedAt", generatedAt);
    out.write(u"solutionID", solutionID);
}

KnowledgeSnapshot KnowledgeSnapshot::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // workerID is required even when solutionID is present, so a solution's snapshot must carry
    // one too.
    return KnowledgeSnapshot{in.required<WorkerID>(u"workerID"), in.required<QList<KnowledgePage>>(u"pages"),
                             in.optional<Date>(u"generatedAt"), in.optional<QString>(u"solutionID")};
}

} // namespace quillmar

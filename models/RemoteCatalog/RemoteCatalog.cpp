/*
 * Turns the bytes of a catalog document into a `RemoteCatalog` and writes one back as JSON.
 * Parsing produces a JSON object, `decode` reads its members one by one, and `lenientRows` handles
 * the lists so that a bad row costs only itself. The counts of lost rows travel along in a
 * `DroppedRows` list supplied by the caller. The one-argument `fromDocument` logs those counts,
 * while the overloads that take the list leave them to the caller.
 */
#include "models/RemoteCatalog/RemoteCatalog.h"

#include "models/RemoteCatalog/CatalogLogging.h"

namespace quillmar {

namespace {

// A list key read row by row: absent, null or not a list gives none; otherwise the rows that
// decode, in order (possibly none), and the count of the others goes to `dropped`.
template <typename Row>
std::optional<QList<Row>> lenientRows(const JsonObjectReader& in, QStringView key, RemoteCatalog::DroppedRows& dropped)
{
    // A missing key yields an undefined value, which is not an array, so absent, null and
    // wrong-typed members all leave through the next test. None of them is counted as dropped.
    const QJsonValue value = in.json().value(key);
    if (!value.isArray())
        return std::nullopt;
    // The reader below is given this node's address, so the node has to be a named local that
    // outlives the decode call.
    const CodingPathNode node{in.path(), key};
    // Decoding goes through `LenientRow` because its codec catches the `DecodingError` of a single
    // row. Decoding `QList<Row>` directly would let one bad row fail the whole list.
    const QList<LenientRow<Row>> rows =
        Codec<QList<LenientRow<Row>>>::decode(JsonReader(value, in.context(), &node));
    QList<Row> kept;
    kept.reserve(rows.size());
    for (const LenientRow<Row>& row : rows) {
        if (row.value)
            kept.append(std::move(*row.value));
    }
    // With five rows of which three decode, the key is recorded with a count of 2. A list that
    // loses nothing adds no entry.
    if (kept.size() < rows.size())
        dropped.append({key.toString(), rows.size() - kept.size()});
    // A list whose rows all failed comes back present but empty, which stays distinct from an
    // absent one.
    return kept;
}

// An integer member; absent, null or anything but an exact integer gives none.
std::optional<qint64> integerMember(const JsonObjectReader& in, QStringView key)
{
    return in.tolerant<qint64>(key);
}

} // namespace

RemoteCatalog RemoteCatalog::decode(const JsonObjectReader& in)
{
    // Callers of this overload do not learn of lost rows; the counts end with this local.
    DroppedRows dropped;
    return decode(in, dropped);
}

RemoteCatalog RemoteCatalog::decode(const JsonObjectReader& in, DroppedRows& dropped)
{
    RemoteCatalog catalog;
    // An unreadable version becomes 0, the same as a document without one, and reading goes on.
    catalog.version = integerMember(in, u"version").value_or(0);
    // Entries are appended to `dropped` as these calls run, so their order here sets the order of
    // keys in the log line.
    catalog.recipes = lenientRows<WorkerRecipe>(in, u"recipes", dropped);
    catalog.mcpServers = lenientRows<MCPServer>(in, u"mcpServers", dropped);
    catalog.skills = lenientRows<Skill>(in, u"skills", dropped);
    catalog.solutions = lenientRows<Solution>(in, u"solutions", dropped);
    catalog.integrations = lenientRows<Integration>(in, u"integrations", dropped);
    catalog.jobContracts = lenientRows<JobContract>(in, u"jobContracts", dropped);
    catalog.packs = lenientRows<RuntimePack>(in, u"packs", dropped);
    catalog.schemas = lenientRows<DocumentSchema>(in, u"schemas", dropped);
    catalog.models = lenientRows<ModelInfo>(in, u"models", dropped);
    catalog.modelRoutes = lenientRows<ModelRoute>(in, u"modelRoutes", dropped);
    catalog.modelRoutesVersion = integerMember(in, u"modelRoutesVersion");
    // Read as a whole: one unreadable seed, or one value that is not a list, drops the map.
    catalog.providerModels = in.tolerant<ProviderModelLists>(u"providerModels");
    // No value although the key is there means the map could not be read. It is recorded as 1,
    // whatever the number of providers in it.
    if (!catalog.providerModels && in.has(u"providerModels"))
        dropped.append({QStringLiteral("providerModels"), 1});
    catalog.workflowMachines = lenientRows<WorkflowMachine>(in, u"workflowMachines", dropped);
    catalog.workflows = lenientRows<WorkflowTemplate>(in, u"workflows", dropped);
    catalog.templates = lenientRows<AutomationTemplate>(in, u"templates", dropped);
    catalog.captureRoutes = lenientRows<CaptureRoute>(in, u"captureRoutes", dropped);
    return catalog;
}

RemoteCatalog RemoteCatalog::fromDocument(QByteArrayView bytes, DroppedRows& dropped)
{
    // The context and the parsed value are locals that outlive the temporary reader built from
    // them in the return statement.
    const CodingContext context;
    const QJsonValue json = parseJson(bytes);
    return decode(JsonReader(json, context).object(), dropped);
}

RemoteCatalog RemoteCatalog::fromDocument(QByteArrayView bytes)
{
    DroppedRows dropped;
    // Throws before any logging when the bytes are not a JSON object, so the info line appears
    // only for documents that were read.
    RemoteCatalog catalog = fromDocument(bytes, dropped);
    if (!dropped.isEmpty()) {
        QStringList parts;
        // Two lost recipes and one lost model give "recipes 2, models 1".
        for (const auto& [key, count] : dropped)
            parts.append(key + u' ' + QString::number(count));
        qCInfo(lcCatalogMirror).noquote() << "catalog: skipped unreadable rows —" << parts.join(u", ");
    }
    return catalog;
}

// The keys have to match those in `decode`; a key spelled differently on one side would be lost on
// a round trip without an error, because reading tolerates missing members.
void RemoteCatalog::encode(JsonObjectWriter& out) const
{
    out.write(u"version", version);
    out.write(u"recipes", recipes);
    out.write(u"mcpServers", mcpServers);
    out.write(u"skills", skills);
    out.write(u"solutions", solutions);
    out.write(u"integrations", integrations);
    out.write(u"jobContracts", jobContracts);
    out.write(u"packs", packs);
    out.write(u"schemas", schemas);
    out.write(u"models", models);
    out.write(u"modelRoutes", modelRoutes);
    out.write(u"modelRoutesVersion", modelRoutesVersion);
    out.write(u"providerModels", providerModels);
    out.write(u"workflowMachines", workflowMachines);
    out.write(u"workflows", workflows);
    out.write(u"templates", templates);
    out.write(u"captureRoutes", captureRoutes);
}

} // namespace quillmar

/*
 * Turns an exported workflow file into an ordered list of steps, and that list into a Markdown
 * brief for whoever runs it. The raw bytes are size-checked and parsed, outer "workflow" wrappers
 * are peeled off, and the nodes are then walked along their connections from the ones nothing
 * links to. Input that cannot be used gives nullopt at each of these stages, not an exception. The
 * brief is built from that structure alone, plus an optional source and credential bindings, and
 * strips control characters, line breaks and bidirectional controls from the texts it inserts.
 */
#include "models/Workflow/WorkflowAdapter.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <deque>

namespace quillmar::WorkflowAdapter {

namespace {

// The file's top-level object; none for bytes that are too many, not JSON or not an object.
std::optional<QJsonObject> topObject(const QByteArray& data)
{
    // Checked before parsing, so an oversized file costs no parsing work. A file of exactly
    // kMaxFileBytes is still accepted.
    if (data.size() > kMaxFileBytes)
        return std::nullopt;
    try {
        const QJsonValue value = parseJson(data);
        if (!value.isObject())
            return std::nullopt;
        return value.toObject();
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// An empty array passes, because all_of is true over nothing. Callers that need at least one
// element have to test for that themselves, as structure() does with the nodes.
bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    // Kept in a local so that begin() and end() belong to the same array; two calls to toArray()
    // would give iterators of two different temporaries.
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
}

bool hasNodes(const QJsonObject& object) { return isArrayOfObjects(object.value(u"nodes")); }

// Steps into the "workflow" member while it is an object, at most kMaxWrappers times. With
// {"workflow":{"workflow":{"nodes":[],"connections":{}}}} it goes in twice, if the limit allows,
// and returns the innermost object. Whether the result has nodes is left to the caller.
QJsonObject unwrapped(QJsonObject current)
{
    for (int level = 0; level < kMaxWrappers; ++level) {
        const QJsonValue inner = current.value(u"workflow");
        if (current.isEmpty() || !inner.isObject())
            break;
        // An object with both nodes and connections is taken as the workflow itself, even if it
        // happens to carry a "workflow" member as well.
        if (hasNodes(current) && current.contains(u"connections"))
            break;
        current = inner.toObject();
    }
    return current;
}

// A missing key and a value of another type both give an empty string, so callers need just one
// isEmpty() test and numbers are not turned into text.
QString stringMember(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Source node name → target names, in link order.
QHash<QString, QStringList> links(const QJsonValue& connections)
{
    QHash<QString, QStringList> out;
    if (!connections.isObject())
        return out;
    const QJsonObject sources = connections.toObject();
    // The nesting is source name, then connection type, then a list of outputs, then the links of
    // each output. A part with an unexpected shape is passed over on its own, so one malformed
    // entry does not lose the remaining links.
    for (auto source = sources.begin(); source != sources.end(); ++source) {
        if (!source.value().isObject())
            continue;
        const QJsonObject types = source.value().toObject();
        for (auto type = types.begin(); type != types.end(); ++type) {
            const QJsonArray slots = type.value().toArray();
            if (!type.value().isArray() || slots.isEmpty())
                continue;
            for (const QJsonValue& slot : slots) {
                // An output without links may be null instead of an array; it is skipped and the
                // outputs after it are still read.
                if (!isArrayOfObjects(slot))
                    continue;
                for (const QJsonValue& link : slot.toArray()) {
                    const QString target = stringMember(link.toObject(), u"node");
                    if (!target.isEmpty())
                        out[source.key()].append(target);
                }
            }
        }
    }
    return out;
}

// A text of the file as the brief may quote it: on one line, nothing hidden.
QString quoted(const QString& fileText)
{
    QString out;
    out.reserve(fileText.size());
    for (const QChar c : fileText) {
        // These characters are dropped, not replaced by a space, so "a" and "b" on two lines
        // become "ab".
        if (text::isControl(c) || text::isLineBreak(c) || text::isBidirectionalControl(c))
            continue;
        out.append(c);
    }
    return out;
}

} // namespace

// Node types that are no step of the workflow, such as notes on the canvas. The set is built on
// the first call and lives until the program ends, so the returned reference stays valid.
const QSet<QString>& skippedNodeTypes()
{
    static const QSet<QString> types{QStringLiteral("n8n-nodes-base.stickyNote")};
    return types;
}

// Gives the inner workflow as JSON of its own. The bytes are written anew in compact form, so
// spacing and member order can differ from the input even when there was no wrapper. An empty
// nodes array is accepted here, though structure() refuses it.
std::optional<QByteArray> unwrap(const QByteArray& data)
{
    const std::optional<QJsonObject> top = topObject(data);
    if (!top)
        return std::nullopt;
    const QJsonObject workflow = unwrapped(*top);
    if (!hasNodes(workflow))
        return std::nullopt;
    return QJsonDocument(workflow).toJson(QJsonDocument::Compact);
}

std::optional<WorkflowStructure> structure(const QByteArray& data)
{
    const std::optional<QByteArray> inner = unwrap(data);
    // Falls back to the file's own top level when unwrapping finds no nodes. That matters for
    // {"nodes":[...],"workflow":{"x":1}}: without connections the outer object is unwrapped to
    // {"x":1}, which has no nodes, but the outer nodes can still be used.
    const std::optional<QJsonObject> top = topObject(inner ? *inner : data);
    if (!top)
        return std::nullopt;
    const QJsonValue nodes = top->value(u"nodes");
    if (!isArrayOfObjects(nodes) || nodes.toArray().isEmpty())
        return std::nullopt;

    // The table finds a step by node name, while the separate list keeps the file's order, which a
    // QHash does not preserve.
    QHash<QString, WorkflowStructure::Step> table;
    QStringList order;
    for (const QJsonValue& node : nodes.toArray()) {
        const QJsonObject object = node.toObject();
        const QString name = stringMember(object, u"name");
        const QString type = stringMember(object, u"type");
        // Leaves out nodes with neither name nor type, the skipped types, and repeats of a name.
        // Links refer to nodes by name, so a name can stand for one step only, and the first one
        // in the file wins.
        if ((name.isEmpty() && type.isEmpty()) || skippedNodeTypes().contains(type) || table.contains(name))
            continue;
        // The key stays the raw name even when it is empty; only the displayed name falls back to
        // the type.
        table.insert(name, WorkflowStructure::Step{name.isEmpty() ? type : name, type});
        order.append(name);
    }
    if (table.isEmpty())
        return std::nullopt;

    const QHash<QString, QStringList> targets = links(top->value(u"connections"));
    // Holds each name that some link points to. The nodes missing from it are where the walk
    // begins.
    QSet<QString> linkedTo;
    for (const QStringList& list : targets)
        for (const QString& target : list)
            linkedTo.insert(target);
    QStringList roots;
    for (const QString& name : order) {
        if (!linkedTo.contains(name))
            roots.append(name);
    }
    // If each node has a link coming in, as in A → B → A, there is no natural start, so the walk
    // begins with the nodes in file order.
    if (roots.isEmpty())
        roots = order;

    QList<WorkflowStructure::Step> steps;
    QSet<QString> visited;
    std::deque<QString> queue(roots.cbegin(), roots.cend());
    // A breadth-first walk: with A → B, C and both B → D and C → D the steps are A, B, C, D. D is
    // queued twice, and the visited check drops the second one. The same check ends the walk on
    // cycles.
    while (steps.size() < kMaxSteps && !queue.empty()) {
        // The name is moved out before pop_front(), which destroys the queue's element.
        const QString name = std::move(queue.front());
        queue.pop_front();
        if (visited.contains(name))
            continue;
        visited.insert(name);
        const auto step = table.constFind(name);
        // A link may point to a name that has no step, such as a skipped note or a node not in the
        // file. It is passed over, and its own links are not followed.
        if (step == table.cend())
            continue;
        steps.append(*step);
        for (const QString& target : targets.value(name)) {
            if (!visited.contains(target))
                queue.push_back(target);
        }
    }
    // Adds what the walk did not reach. With A → B and a separate C ⇄ D the one root is A, so C
    // and D are appended here in file order. The limit of kMaxSteps covers both loops together.
    for (const QString& name : order) {
        if (steps.size() >= kMaxSteps)
            break;
        if (!visited.contains(name))
            steps.append(table.value(name));
    }
    // A workflow without a name gives an empty string here, and brief() then uses its own title.
    return WorkflowStructure{stringMember(*top, u"name"), std::move(steps)};
}

QString shortType(const QString& type)
{
    // Keeps what follows the last dot, so "n8n-nodes-base.httpRequest" becomes "httpRequest".
    // Empty pieces are skipped, which makes "a.b." give "b"; text made of dots alone has no pieces
    // and is returned whole.
    const QStringList pieces = type.split(u'.', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? type : pieces.last();
}

// Collects the brief line by line and joins it at the end, so an empty QString in the list becomes
// a blank line. The instructions are fixed text; the title, source, steps and credential names
// vary, and they pass through quoted() so that none of them can begin a new line.
QString brief(const WorkflowStructure& structure, const std::optional<QString>& source,
              const QList<N8NConnectorMap::CredentialBinding>& credentials)
{
    const QString title = quoted(structure.name);
    QStringList lines{
        u"# " + (structure.name.isEmpty() ? QStringLiteral("Imported workflow") : title),
        QString(),
        QStringLiteral("This is an automation imported from an n8n workflow, and `./inbox/workflow.json` is the "
                       "original file. The steps below describe what it does."),
        QString(),
        QStringLiteral("## How to run it"),
        QStringLiteral("Running it through n8n's own nodes is more faithful than reimplementing them, so try that "
                       "first. `jq -r .id ./inbox/workflow.json` gives the workflow's id."),
        QString(),
        QStringLiteral("**If `n8n` isn't installed**, install it with `npm install -g n8n`. Tell me before you start — "
                       "it is a large download and takes several minutes — and tell me when it finishes."),
        QString(),
        QStringLiteral("Then import it (`n8n import:workflow --input=./inbox/workflow.json`) and run it. There are two "
                       "ways to run, and the obvious one often does not apply:"),
        QString(),
        QStringLiteral("- `n8n execute --id <id>` — the CLI. In n8n 2.x this only starts workflows that have an Execute "
                       "Workflow Trigger node, so for most workflows it refuses. (`n8n execute --file` was removed "
                       "outright.)"),
        QStringLiteral("- **Start the n8n server** (`n8n start`), complete its local owner setup, and drive the same "
                       "REST endpoints the editor UI uses to run the workflow. This is the general path. It is also how "
                       "you would complete an OAuth sign-in if a credential needs one — the server has a real UI behind "
                       "it."),
        QString(),
        QStringLiteral("If a run fails, fix the ENVIRONMENT (install something, initialise the database, set up a "
                       "credential) and try again — but do **not** edit `workflow.json` to make it pass. The file is the "
                       "contract, and a run that quietly changed it is worse than one that failed. If a node type "
                       "doesn't exist in this n8n version, say so plainly: that is the workflow being too old, not "
                       "something to work around."),
        QString(),
        QStringLiteral("If you can't install it, or it can't run here, carry the steps out yourself with the tools you "
                       "have, in order, and say so if a step is impossible."),
    };
    // Without a source, or with an empty one, the line and the blank line before it are both left
    // out.
    if (source && !source->isEmpty()) {
        lines.append(QString());
        lines.append(u"Source: " + quoted(*source));
    }
    lines.append(QString());
    lines.append(QStringLiteral("## Steps"));
    for (qsizetype i = 0; i < structure.steps.size(); ++i) {
        const WorkflowStructure::Step& step = structure.steps.at(i);
        // Numbering starts at 1 and follows the order of the walk. A step named Fetch of type
        // "n8n-nodes-base.httpRequest" gives "1. **Fetch** — httpRequest".
        QString line = QString::number(i + 1) + u". **" + quoted(step.name) + u"**";
        const QString kind = quoted(shortType(step.type));
        // A node that has a name but no type ends after the name, without a dangling dash.
        if (!kind.isEmpty())
            line += u" — " + kind;
        lines.append(line);
    }
    lines.append(QString());
    if (!credentials.isEmpty()) {
        // Sorted in a copy, as the caller's list is const. Ordering by type keeps the section from
        // depending on the order in which the bindings were passed.
        QList<N8NConnectorMap::CredentialBinding> sorted = credentials;
        std::sort(sorted.begin(), sorted.end(), [](const N8NConnectorMap::CredentialBinding& a, const N8NConnectorMap::CredentialBinding& b) {
            return text::compareScalars(a.type, b.type) < 0;
        });
        lines.append(QString());
        lines.append(QStringLiteral("## Credentials — bind these before running"));
        lines.append(QStringLiteral("The keys are already in this box's environment. n8n cannot see them: the "
                                    "workflow's nodes point at credential ids from whoever authored it, and n8n resolves "
                                    "those from its own database. So create each credential here, then repoint the "
                                    "nodes:"));
        lines.append(QString());
        for (const N8NConnectorMap::CredentialBinding& binding : sorted) {
            // Field names are sorted as well, so the text does not depend on how the container
            // orders its keys.
            QStringList names = binding.fields.keys();
            std::sort(names.begin(), names.end(),
                      [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });
            QStringList fields;
            for (const QString& field : names)
                fields.append(u'`' + quoted(field) + u"` ← `$" + quoted(binding.fields.value(field)) + u'`');
            lines.append(u"- **" + quoted(binding.type) + u"** — " + fields.join(u", "));
        }
        lines.append(QString());
        lines.append(QStringLiteral("Create them through the n8n server's REST API (start `n8n start`, complete the "
                                    "local owner setup, then POST to its credentials endpoint) or `n8n "
                                    "import:credentials`. Then set every node's `credentials` entry for that type to the "
                                    "id you just created, re-import the workflow, and run it."));
        lines.append(QString());
        lines.append(QStringLiteral("Rebinding credentials IS allowed and is the point of this section — it is the only "
                                    "edit to `workflow.json` you may make. Do not change what the workflow DOES: not its "
                                    "nodes, not its connections, not its parameters."));
    }
    // Reached with or without credentials, so these closing notes end the brief in both cases.
    lines.append(QString());
    lines.append(QStringLiteral("## Before you start"));
    lines.append(QStringLiteral("- The original workflow's saved parameters and credentials were NOT imported. Ask for "
                                "anything you need rather than guessing."));
    lines.append(QStringLiteral("- If a step needs an account Quillmar isn't connected to, stop and say which one."));
    return lines.join(u'\n');
}

} // namespace quillmar::WorkflowAdapter

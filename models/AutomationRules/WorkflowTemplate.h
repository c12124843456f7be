#pragma once
// Importable workflows written for n8n: one entry of the index of workflow templates
// (`WorkflowTemplate`, carried in the remote catalog's "workflows" list) and the readable
// outline of one imported workflow (`WorkflowStructure`). Reading is tolerant of missing
// members and strict about kinds: a member of the wrong kind fails the whole record.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// One entry of the index, identified by `id`. Timestamps are kept as the index writes them.
struct WorkflowTemplate {
    QString id;
    QString name;
    QString category;
    QString source;
    // The workflow file itself (n8n JSON).
    QString rawURL;
    // A page presenting the workflow.
    std::optional<QString> webURL;
    std::optional<qint64> nodeCount;
    std::optional<QString> indexedAt;
    std::optional<qint64> views;
    std::optional<QString> summary;
    std::optional<bool> verified;
    std::optional<QStringList> connectors;
    std::optional<QString> createdAt;

    // Has an id, a name and a file address.
    [[nodiscard]] bool isUsable() const { return !id.isEmpty() && !name.isEmpty() && !rawURL.isEmpty(); }

    void encode(JsonObjectWriter& out) const;
    static WorkflowTemplate decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(WorkflowTemplate, id, name, category, source, rawURL, webURL, nodeCount, indexedAt, views,
                           summary, verified, connectors, createdAt)
};

// An imported workflow's name and steps.
struct WorkflowStructure {
    struct Step {
        // The node's name as the workflow shows it.
        QString name;
        // The n8n node type: a package name, a dot and a node name.
        QString type;

        void encode(JsonObjectWriter& out) const;
        static Step decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Step, name, type)
    };

    QString name;
    QList<Step> steps;

    void encode(JsonObjectWriter& out) const;
    static WorkflowStructure decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(WorkflowStructure, name, steps)
};

} // namespace quillmar

#pragma once
// What the nodes of an imported n8n workflow ask of the user, from their node types alone:
// an API key one of our integrations supplies, an OAuth sign-in, nothing, or a service we
// cannot provide; and which n8n credentials can be made from keys the user already holds,
// each field bound to the environment variable carrying its value. Names only: no key value
// ever passes through here.
//
// Fixed tables, built once on first use, and pure functions: any thread may call them.

#include "models/Coding/Hashing.h"

#include <QMap>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar::N8NConnectorMap {

struct Requirement {
    // An API key, supplied by the integration with this id.
    struct Key {
        QString integrationID;
        QUILLMAR_RECORD_FIELDS(Key, integrationID)
    };
    // A sign-in with this OAuth service ("Google").
    struct OAuth {
        QString service;
        QUILLMAR_RECORD_FIELDS(OAuth, service)
    };
    // An account with a service we cannot provide; a readable name made from the node name.
    struct Unsupported {
        QString service;
        QUILLMAR_RECORD_FIELDS(Unsupported, service)
    };
    struct None {
        friend bool operator==(None, None) { return true; }
        friend size_t qHash(None, size_t seed = 0) { return seed; }
    };

    using Value = std::variant<Key, OAuth, Unsupported, None>;
    Value value = None{};

    QUILLMAR_RECORD_FIELDS(Requirement, value)
};

// An n8n credential type with its fields bound to environment-variable names.
struct CredentialBinding {
    QString type;
    // Credential field name → environment-variable name.
    QMap<QString, QString> fields;
    QUILLMAR_RECORD_FIELDS_AS_RECORD_FIELDS(CredentialBinding, type, fields)
};

// The last non-empty "."-separated piece of a node type; the type itself when it has none.
[[nodiscard]] QString nodeName(const QString& nodeType);
[[nodiscard]] Requirement requirement(const QString& nodeType);
// The distinct requirements of a workflow's nodes, in order of first occurrence, without `none`.
[[nodiscard]] QList<Requirement> requirements(const QStringList& nodeTypes);
// Every requirement is a key (true for none at all).
[[nodiscard]] bool needsOnlyKeys(const QList<Requirement>& requirements);
// "microsoftSql" → "Microsoft Sql"; a run of capitals splits letter by letter.
[[nodiscard]] QString serviceName(const QString& nodeName);
[[nodiscard]] std::optional<CredentialBinding> credential(const QString& nodeType);
// The credentials that can be bound from the variables `available` names, one per type, in
// order of first occurrence.
[[nodiscard]] QList<CredentialBinding> credentials(const QStringList& nodeTypes, const QSet<QString>& available);

} // namespace quillmar::N8NConnectorMap

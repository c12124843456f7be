#pragma once
// The built-in table that turns a job capability id ("email.send") into something a person
// can read: label, symbol, category and, for capabilities carried out through an outside
// service, the integration that performs them. Read-only; not extended by the downloaded
// catalog. Built once, on first use; any thread may call it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct JobCapabilityInfo {
    QUILLMAR_NESTED_ENUM(Category, reasoning, vision, action, media, knowledge)

    // Dotted; the text before the first dot names the family.
    QString id;
    QString label;
    QString symbol;
    Category category = Category::reasoning;
    // The integration that performs the capability on the user's behalf.
    std::optional<QString> backedByConnector;

    QUILLMAR_RECORD_FIELDS(JobCapabilityInfo, id, label, symbol, category, backedByConnector)
};

class JobCapabilityRegistry {
public:
    JobCapabilityRegistry() = delete;

    // The twelve built-in entries, in table order.
    [[nodiscard]] static const QList<JobCapabilityInfo>& all();
    [[nodiscard]] static const QHash<QString, JobCapabilityInfo>& byID();
    // The built-in entry with exactly this id (no trimming, no case folding).
    [[nodiscard]] static std::optional<JobCapabilityInfo> known(const QString& id);
    // The built-in entry, or one made up for an id the registry does not know: labelled with
    // the id, a generic symbol, and the category its family names (reasoning otherwise).
    [[nodiscard]] static JobCapabilityInfo info(const QString& id);
};

} // namespace quillmar

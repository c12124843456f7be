#pragma once
// An action offered with an answer: what it does, the label shown on it, what it applies
// to and its parameters. `kind` is free text; `Affordance::Kind` names the kinds the system
// itself offers, but a kind is never checked against them.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"

namespace quillmar {

struct Affordance {
    struct Kind {
        static inline const QString openSource = QStringLiteral("open_source");
        static inline const QString related = QStringLiteral("related");
        static inline const QString runJob = QStringLiteral("run_job");
        static inline const QString generateReport = QStringLiteral("generate_report");
        static inline const QString compareVersion = QStringLiteral("compare_version");
        static inline const QString saveCollection = QStringLiteral("save_collection");
        static inline const QString flagIncorrect = QStringLiteral("flag_incorrect");
        // "export" is a C++ keyword.
        static inline const QString export_ = QStringLiteral("export");
    };

    QString kind;
    QString label;
    std::optional<QString> targetID;
    std::optional<StringMap> params;

    // Tells affordances apart in lists: "kind#targetID#label", an absent target left empty.
    [[nodiscard]] QString id() const;

    void encode(JsonObjectWriter& out) const;
    static Affordance decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(Affordance, kind, label, targetID, params)
};

} // namespace quillmar

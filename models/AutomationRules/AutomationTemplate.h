#pragma once
// A ready-made automation offered to the user: a complete automation with a title, a
// tagline and a symbol, plus the inputs to ask of whoever adopts it. Templates arrive in the
// remote catalog's "templates" list, and two factories make them in code.
//
// Whoever adopts a template copies its automation and fills in what the asks name; a
// catalog template's webhook token is known to the catalog, so adopting one mints a fresh
// token rather than keeping it.

#include "models/AutomationRules/Automation.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct Solution;
struct SolutionJob;

struct AutomationTemplate {
    // One input to ask the adopter for. Coded as {"kind": …} ("id" too for a connector);
    // a kind this build does not know is kept as read and written back unchanged.
    struct Ask {
        QUILLMAR_NESTED_ENUM(Kind, folderPath, schedule, repo, channel, connector, instructions, sampleRun, unknown)

        Kind kind = Kind::unknown;
        // The connector id of `connector`, the kind text of `unknown`, empty otherwise.
        QString text;

        // A case without payload (`connector` and `unknown` take theirs below).
        [[nodiscard]] static Ask of(Kind kind) { return Ask{kind, {}}; }
        [[nodiscard]] static Ask connector(QString id) { return Ask{Kind::connector, std::move(id)}; }
        [[nodiscard]] static Ask unknownKind(QString kind) { return Ask{Kind::unknown, std::move(kind)}; }

        void encode(JsonObjectWriter& out) const;
        static Ask decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Ask, kind, text)
    };

    QString id;
    QString name;
    QString tagline;
    // A platform symbol name ("square.stack.3d.up").
    QString symbol;
    // The solution the template was made from.
    std::optional<QString> solutionID;
    Automation automation;
    QList<Ask> asks;

    AutomationTemplate() = default;
    AutomationTemplate(QString id, QString name, QString tagline, QString symbol, std::optional<QString> solutionID,
                       Automation automation, QList<Ask> asks);

    // A template that runs one job of a solution when started by hand; none when the job
    // names no recipe. Each call gives its automation a new id.
    [[nodiscard]] static std::optional<AutomationTemplate> fromSolutionJob(const Solution& solution,
                                                                           const SolutionJob& job);
    // The built-in template that organises a newly staged capture collection, with the
    // built-in skills "capture-ingestion" and "quillmar-result".
    [[nodiscard]] static AutomationTemplate captureIngestion();
    // The same over given built-in lists: the recipe "capture-ingestion" from `builtInRecipes`
    // (else one made here), the skills "capture-ingestion" and "quillmar-result" from
    // `builtInSkills` when they are there.
    [[nodiscard]] static AutomationTemplate captureIngestion(const QList<WorkerRecipe>& builtInRecipes,
                                                             const QList<Skill>& builtInSkills);

    void encode(JsonObjectWriter& out) const;
    static AutomationTemplate decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(AutomationTemplate, id, name, tagline, symbol, solutionID, automation, asks)
};

} // namespace quillmar

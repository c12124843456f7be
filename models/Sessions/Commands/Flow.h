#pragma once
// A saved, named chain of planned steps the user can run again: running it hands the steps
// to a case as its plan. Automations run a flow of more than one step (a pipeline) only in
// a sandboxed box on this Mac, where the steps can hand off to each other.
//
// The steps are kept whole in their own JSON form (one planned-step object each): a flow
// only ever reads a step's name, and passes the steps on unchanged.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

struct Flow {
    static inline const QString kDefaultSymbol = QStringLiteral("point.3.connected.trianglepath.dotted");

    QUuid id;
    QString name;
    QString symbol = kDefaultSymbol;
    std::optional<QString> solutionID;
    QList<QJsonObject> steps; // planned steps, in running order
    Date createdAt;
    std::optional<Date> lastRunAt;

    // A new flow with its name trimmed; none for a blank name or no steps.
    [[nodiscard]] static std::optional<Flow> make(QUuid id, const QString& name, QString symbol,
                                                  std::optional<QString> solutionID, QList<QJsonObject> steps,
                                                  Date createdAt, std::optional<Date> lastRunAt);

    [[nodiscard]] bool isPipeline() const { return steps.size() > 1; }
    // "Research", "3 steps · starts with Research", "1 step", "0 steps".
    [[nodiscard]] QString summary() const;
    // The case plan that runs the flow, in the plan's JSON form: these steps, cursor 0, and
    // `name` (the flow's own name when none is given).
    [[nodiscard]] QJsonObject plan(const std::optional<QString>& name = std::nullopt) const;

    void encode(JsonObjectWriter& out) const;
    // A missing "createdAt" takes the moment of decoding from the decoding context's clock;
    // without a clock there it is required.
    static Flow decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(Flow, id, name, symbol, solutionID, steps, createdAt, lastRunAt)
};

} // namespace quillmar

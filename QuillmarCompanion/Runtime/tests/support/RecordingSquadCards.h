#pragma once
// The crews' approval cards, recorded: each one posted with its session and each one taken
// down, and "post <id>" / "withdraw <id>" in the order they went up and down.

#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include <QList>
#include <QStringList>
#include <QUuid>

#include <utility>

namespace quillmar::runtime::tests {

class RecordingSquadCards final : public ISquadApprovalCards {
public:
    RecordingSquadCards();
    ~RecordingSquadCards() override;

    // With `slowPost` a card takes a while to go up, as the store and the registry's update do.
    QCoro::Task<void> post(ApprovalRequest request, WorkSessionID session) override;
    QCoro::Task<void> withdraw(QUuid requestID) override;

    bool slowPost = false;
    QList<std::pair<ApprovalRequest, WorkSessionID>> posted;
    QList<QUuid> withdrawn;
    QStringList order;
};

} // namespace quillmar::runtime::tests

#pragma once
// The few facts later steps need from the job contract staged as "_contract.json" in a worker
// folder or a staging folder: promised outputs, whether the job converses, is deterministic or
// is a squad job, its verification gates, its input kinds, and whether it turns documents into
// knowledge. A missing or malformed file gives the neutral answer.
//
// The folder is the agent's to write: only a regular file of at most `kMaxContractBytes`,
// not reached through a link, is read; anything else is logged and read as no file.
//
// Main thread; each call reads the file afresh.

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"

#include "models/Jobs/JobContract.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar::runtime {

inline constexpr QStringView kContractFileName = u"_contract.json";
inline constexpr qint64 kMaxContractBytes = qint64(1024) * 1024;

struct ContractTraits {
    QList<JobContract::Slot> outputs;
    bool deterministic = false;
    bool conversational = false;
    bool squad = false;
    QList<JobContract::VerifyGate> verify;

    QUILLMAR_RECORD_FIELDS(ContractTraits, outputs, deterministic, conversational, squad, verify)
};

// The bytes of `name` in `folder` when it is a regular file of at most `kMaxContractBytes`
// reached without a link; none otherwise (logged unless the file is simply missing).
[[nodiscard]] std::optional<QByteArray> readBoundedFile(const QString& folder, QStringView name);

// The job a registering worker runs and its contract.
struct StagedJob {
    QString jobID;
    JobContract contract;

    QUILLMAR_RECORD_FIELDS(StagedJob, jobID, contract)
};

// The job of a contract envelope, from the catalog when it knows the caller's contract id or
// the definition's "id" (in that order), else from the inline definition. The envelope is the
// "_contract.json" of `inboxFolder` when one is given and readable, else `staged`.
[[nodiscard]] QCoro::Task<std::optional<StagedJob>> stagedJobContract(std::shared_ptr<ICatalogMirror> catalog,
                                                                     QString inboxFolder,
                                                                     std::optional<QString> contractID,
                                                                     std::optional<QByteArray> staged);

[[nodiscard]] std::optional<ContractTraits> readContractDefinition(const QString& folder);
[[nodiscard]] QStringList contractInputKinds(const QString& folder);
[[nodiscard]] bool isDocToKnowledgeContract(const QString& folder);
[[nodiscard]] bool isConversationalContract(const QString& folder);

} // namespace quillmar::runtime

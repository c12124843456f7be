#pragma once
// A catalog mirror that holds what a test gives it: the job contracts by id, the environment
// variable names each connector requires, the solutions, skills and models a refresh returns, the
// model routes, the workflow machines and the capture routing's verdict. It notes what it was asked,
// each method in a list of its own, and counts the refreshes of the solutions, the models and the
// machines.
// What a test leaves unset answers as a mirror that holds no catalog. The factory hands out one
// such mirror and notes each make.

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <utility>

namespace quillmar::runtime::tests {

class RecordingCatalogMirror final : public ICatalogMirror {
public:
    RecordingCatalogMirror();
    ~RecordingCatalogMirror() override;

    // The contract with the id, or none; asked while `holding`, it answers once that ends.
    QCoro::Task<std::optional<JobContract>> jobContract(QString id) override;
    // The names `requiredEnv` holds for the connector; none for one it does not hold.
    QCoro::Task<QStringList> requiredEnvVars(QString connectorID) override;
    // `solutions`, each call counted.
    QCoro::Task<QList<Solution>> freshSnapshot() override;
    // `solutions` by id with the labels `contracts` require, each call counted as a snapshot;
    // no contract is noted as asked.
    QCoro::Task<QList<tasks::TaskPlanEmission::Capability>> planCapabilities() override;
    // `catalog`, each call counted.
    QCoro::Task<std::optional<CatalogSolutions>> freshCatalog() override;
    // `skills`.
    QCoro::Task<QList<Skill>> freshSkills() override;
    // `models`, each call counted.
    QCoro::Task<QList<ModelInfo>> freshModels() override;
    // `routes`; the built-in routes while it has none.
    QCoro::Task<QList<ModelRoute>> modelRoutes() override;
    // `cachedMachines`.
    QList<WorkflowMachine> cachedWorkflowMachines() const override;
    // The first of `machineAnswers`, taken, each call counted: a refresh that finds none
    // throws; past the list, no machines.
    QCoro::Task<QList<WorkflowMachine>> workflowMachines() override;
    // `verdict` (no job and no suggestion unless set), each ask noted.
    QCoro::Task<CaptureRouter::Verdict> routeCapture(QString url, bool hasWords) override;

    QHash<QString, JobContract> contracts;
    QHash<QString, QStringList> requiredEnv;
    QList<Solution> solutions;
    std::optional<CatalogSolutions> catalog;
    QList<Skill> skills;
    QList<ModelInfo> models;
    std::optional<QList<ModelRoute>> routes;
    QList<WorkflowMachine> cachedMachines;
    std::deque<std::optional<QList<WorkflowMachine>>> machineAnswers;
    CaptureRouter::Verdict verdict = CaptureRouter::Verdict::none();
    bool holding = false;

    // The contract ids and connector ids asked for, in order, and the refreshes.
    QStringList contractsAsked;
    QStringList connectorsAsked;
    int snapshots = 0;
    int catalogReads = 0;
    int modelLoads = 0;
    int machineRefreshes = 0;
    // The captures routed: their URL and whether they carry the user's words.
    QList<std::pair<QString, bool>> capturesAsked;
};

// Notes each make as "make <endpoint> | <cache folder>"; every mirror it makes is `mirror`.
class RecordingCatalogMirrorFactory final : public ICatalogMirrorFactory {
public:
    RecordingCatalogMirrorFactory();
    ~RecordingCatalogMirrorFactory() override;
    std::shared_ptr<ICatalogMirror> make(const CatalogMirrorSetup& setup) override;

    QStringList calls;
    std::shared_ptr<RecordingCatalogMirror> mirror = std::make_shared<RecordingCatalogMirror>();
};

} // namespace quillmar::runtime::tests

#include "models/Jobs/JobContractCatalog.h"

namespace quillmar {

namespace {

using Slot = JobContract::Slot;
using Kind = JobContract::SlotKind;

Slot outputDocument(QStringView id, QStringView label, QStringView role, QStringView artifactType, QStringView filename)
{
    return Slot(id.toString(), label.toString(), Kind::document, role.toString(), false, std::nullopt, std::nullopt,
                std::nullopt, artifactType.toString(), filename.toString());
}

Slot taskText(QStringView id, QStringView label)
{
    return Slot(id.toString(), label.toString(), Kind::text, QStringLiteral("Task"), true, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt);
}

JobContract::Estimate estimate(qint64 seconds, double costUSD)
{
    return JobContract::Estimate{seconds, costUSD};
}

} // namespace

const JobContract& JobContractCatalog::diskReport()
{
    static const JobContract contract(
        QStringLiteral("disk-report@1"), QStringLiteral("Disk Report"), {},
        {outputDocument(u"report", u"Disk Report", u"Delivery", u"html", u"disk-report.html"),
         outputDocument(u"plan", u"Cleanup Plan", u"Persistence", u"json", u"clean-plan.json")},
        {QStringLiteral("reasoning.general")}, {}, estimate(90, 0.05), JobExecutor::agent(), false, std::nullopt,
        true, {});
    return contract;
}

const JobContract& JobContractCatalog::botChat()
{
    static const JobContract contract(QStringLiteral("bot-chat@1"), QStringLiteral("Chat"),
                                      {taskText(u"question", u"Message")}, {}, {QStringLiteral("reasoning.general")},
                                      {}, estimate(2, 0.001), JobExecutor::agent(), true, std::nullopt, false, {});
    return contract;
}

const JobContract& JobContractCatalog::delegate()
{
    static const JobContract contract(QStringLiteral("delegate@1"), QStringLiteral("Delegate"),
                                      {taskText(u"brief", u"What to do")}, {}, {QStringLiteral("reasoning.general")},
                                      {}, estimate(300, 0.5), JobExecutor::agent(), false, std::nullopt, false, {});
    return contract;
}

const QList<JobContract>& JobContractCatalog::all()
{
    static const QList<JobContract> contracts = {diskReport(), botChat(), delegate()};
    return contracts;
}

std::optional<JobContract> JobContractCatalog::contract(QStringView id)
{
    for (const JobContract& contract : all()) {
        if (contract.id == id)
            return contract;
    }
    return std::nullopt;
}

} // namespace quillmar

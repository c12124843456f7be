/*
 * Pins the built-in job contracts: their number and order, the properties they share, and the
 * individual values of each. It also checks them against the capability registry and through a
 * JSON round trip, so a change to the catalog that the registry or the decoder does not accept
 * shows up here.
 */
#include "models/Jobs/JobCapabilityRegistry.h"
#include "models/Jobs/JobContractCatalog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(JobContractCatalog, ThreeContractsInOrder)
{
    const auto& all = JobContractCatalog::all();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].id, u"disk-report@1"_qs);
    EXPECT_EQ(all[1].id, u"bot-chat@1"_qs);
    EXPECT_EQ(all[2].id, u"delegate@1"_qs);
    // A second call must give equal contents in the same order.
    EXPECT_EQ(JobContractCatalog::all(), all);

    for (const JobContract& contract : all) {
        EXPECT_EQ(contract.version, 1);
        EXPECT_EQ(contract.requiredCapabilities, QStringList{u"reasoning.general"_qs});
        // A required capability missing from the registry's table, for instance through a
        // misspelling, would fail here.
        for (const QString& capability : contract.requiredCapabilities)
            EXPECT_TRUE(JobCapabilityRegistry::known(capability));
        EXPECT_FALSE(contract.squad);
        EXPECT_TRUE(contract.verify.isEmpty());
        const QJsonObject written = toJson(contract).toObject();
        EXPECT_EQ(written.value(u"version"), QJsonValue(1));
        EXPECT_EQ(written.value(u"executor"), QJsonValue(QJsonObject{{u"type"_qs, u"agent"_qs}}));
        // The built-in contracts must read back unchanged, so they may not hold a value that
        // decoding would alter, such as a version that disagrees with the id.
        EXPECT_EQ(fromJson<JobContract>(written), contract) << contract.id.toStdString();
    }
}

TEST(JobContractCatalog, ContractsFieldByField)
{
    const JobContract& disk = JobContractCatalog::diskReport();
    EXPECT_EQ(disk.name, u"Disk Report"_qs);
    EXPECT_TRUE(disk.inputs.isEmpty());
    ASSERT_EQ(disk.outputs.size(), 2);
    // Comparing the whole slot also fixes the fields that must stay absent, and that this output
    // is optional.
    EXPECT_EQ(disk.outputs[0],
              JobContract::Slot(u"report"_qs, u"Disk Report"_qs, JobContract::SlotKind::document, u"Delivery"_qs, false,
                                std::nullopt, std::nullopt, std::nullopt, u"html"_qs, u"disk-report.html"_qs));
    EXPECT_EQ(disk.outputs[1].filename, u"clean-plan.json"_qs);
    EXPECT_EQ(disk.outputs[1].artifactType, u"json"_qs);
    EXPECT_EQ(disk.estimate, (JobContract::Estimate{90, 0.05}));
    EXPECT_TRUE(disk.requiresHostFilesystem);
    EXPECT_FALSE(disk.conversational);
    // Because the contract requires the host's file system, a preference for a container is
    // replaced by the mac runtime.
    EXPECT_EQ(JobContract::pinnedRuntime(&disk, RuntimePreference::container()), RuntimePreference::mac());

    const JobContract& chat = JobContractCatalog::botChat();
    EXPECT_TRUE(chat.conversational);
    EXPECT_TRUE(chat.outputs.isEmpty());
    ASSERT_EQ(chat.inputs.size(), 1);
    EXPECT_EQ(chat.inputs[0],
              JobContract::Slot(u"question"_qs, u"Message"_qs, JobContract::SlotKind::text, u"Task"_qs, true,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(chat.estimate, (JobContract::Estimate{2, 0.001}));

    // This contract does not need the host's file system, so unlike the disk report it leaves the
    // runtime preference alone.
    const JobContract& delegate = JobContractCatalog::delegate();
    EXPECT_EQ(delegate.inputs[0].id, u"brief"_qs);
    EXPECT_EQ(delegate.inputs[0].label, u"What to do"_qs);
    EXPECT_EQ(delegate.estimate, (JobContract::Estimate{300, 0.5}));
    EXPECT_FALSE(delegate.requiresHostFilesystem);
}

TEST(JobContractCatalog, LookupIsExact)
{
    // The version suffix is part of the key: "delegate" without "@1" finds nothing, nor does
    // another letter case or an empty id.
    EXPECT_EQ(JobContractCatalog::contract(u"delegate@1"), JobContractCatalog::delegate());
    EXPECT_FALSE(JobContractCatalog::contract(u"delegate"));
    EXPECT_FALSE(JobContractCatalog::contract(u"Delegate@1"));
    EXPECT_FALSE(JobContractCatalog::contract(u""));
}

/*
 * Fixes how a job contract is read from JSON and written back: which fields have defaults, which
 * bad values are absorbed and which make the whole contract fail. Parsing helpers feed JSON
 * literals to the decoder, and round trips check that what is written reads back equal. The
 * derived parts are covered as well, namely the version taken from the id, the labels of verify
 * gates and the pinning of the runtime. The difference between absorbing and failing is deliberate
 * field by field, so loosening or tightening one field should break a case here.
 */
#include "models/Catalog/VersionedID.h"
#include "models/Jobs/JobContract.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;

namespace {

// A DecodingError is not caught here, so the tests can check for failure around the call itself.
JobContract contractFrom(const QByteArray& json)
{
    return decodeJson<JobContract>(json);
}

JobContract::Slot slotFrom(const QByteArray& json)
{
    return decodeJson<JobContract::Slot>(json);
}

} // namespace

TEST(JobContractRecord, ContractWithOnlyAnID)
{
    const JobContract contract = contractFrom(R"({"id":"disk-report"})");
    EXPECT_EQ(contract.name, u"disk-report"_qs);
    EXPECT_TRUE(contract.inputs.isEmpty() && contract.outputs.isEmpty());
    EXPECT_TRUE(contract.requiredCapabilities.isEmpty() && contract.optionalCapabilities.isEmpty());
    EXPECT_FALSE(contract.estimate);
    EXPECT_EQ(contract.version, 1);
    EXPECT_EQ(contract.executor, JobExecutor::agent());
    EXPECT_FALSE(contract.conversational);
    EXPECT_FALSE(contract.requiresHostFilesystem);
    EXPECT_FALSE(contract.squad);
    EXPECT_FALSE(contract.runsSquad());
    EXPECT_TRUE(contract.verify.isEmpty());
    // Only an absent name falls back to the id; an empty one is kept as given.
    EXPECT_EQ(contractFrom(R"({"id":"x","name":""})").name, u""_qs);
    EXPECT_THROW(contractFrom(R"({"name":"x"})"), DecodingError);

    // Every key the staged copy is read back by is written.
    const QJsonObject written = toJson(contract).toObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. The absent
    // estimate and squad are not written, which leaves 11 keys.
    EXPECT_EQ(written.keys(), QStringList({u"conversational"_qs, u"executor"_qs, u"id"_qs, u"inputs"_qs, u"name"_qs,
                                           u"optionalCapabilities"_qs, u"outputs"_qs, u"requiredCapabilities"_qs,
                                           u"requiresHostFilesystem"_qs, u"verify"_qs, u"version"_qs}));
    EXPECT_EQ(written.value(u"executor"), QJsonValue(QJsonObject{{u"type"_qs, u"agent"_qs}}));
}

TEST(JobContractRecord, VersionComesFromTheID)
{
    // The stored version 7 loses to the 3 in the id, and 3 is also what gets written back.
    const JobContract contract = contractFrom(R"({"id":"report@3","version":7})");
    EXPECT_EQ(contract.version, 3);
    EXPECT_EQ(toJson(contract).toObject().value(u"version"), QJsonValue(3));

    // Whatever follows the "@" must be a number as a whole, or the version is 1: a space, a letter
    // or a second "@" spoils it. A sign is allowed, so "-2" and "+0" count, and the part before
    // the "@" may be empty.
    const std::pair<QString, qint64> ids[] = {
        {u"a@12"_qs, 12},
        {u"a"_qs, 1},
        {u"a@"_qs, 1},
        {u"a@x"_qs, 1},
        {u"a@2@3"_qs, 1},
        {u"a@ 2"_qs, 1},
        {u"@4"_qs, 4},
        {u"a@-2"_qs, -2},
        {u"a@+0"_qs, 0},
        // Any signed 64-bit number; beyond that range the text is no number.
        {u"a@99999999999"_qs, 99999999999},
        {u"a@9223372036854775807"_qs, std::numeric_limits<qint64>::max()},
        {u"a@9223372036854775808"_qs, 1},
    };
    for (const auto& [id, version] : ids)
        EXPECT_EQ(versionFromID(id), version) << id.toStdString();
}

TEST(JobContractRecord, Slots)
{
    // An unknown kind is read as text instead of failing, so a slot of a kind this code does not
    // know still loads.
    const JobContract::Slot slot = slotFrom(R"({"id":"report","kind":"spreadsheet"})");
    EXPECT_EQ(slot.kind, JobContract::SlotKind::text);
    EXPECT_TRUE(slot.required);
    EXPECT_EQ(slot.label, u"report"_qs);
    EXPECT_EQ(toJson(slot).toObject().keys(), QStringList({u"id"_qs, u"kind"_qs, u"label"_qs, u"required"_qs}));

    // Surrounding blanks and tabs are trimmed, then a name that is empty, contains a slash or is
    // exactly ".." becomes absent. Two leading dots alone do no harm, as "..report" shows.
    const std::pair<const char*, std::optional<QString>> names[] = {
        {R"(" \treport.html\t ")", u"report.html"_qs},
        {R"("../escape.html")", std::nullopt},
        {R"("sub/name.html")", std::nullopt},
        {R"("..")", std::nullopt},
        {R"("   ")", std::nullopt},
        {R"("")", std::nullopt},
        {R"(".")", u"."_qs},
        {R"("..report")", u"..report"_qs},
    };
    for (const auto& [json, expected] : names) {
        // The slot itself still loads when its filename is dropped.
        EXPECT_EQ(slotFrom(QByteArray(R"({"id":"s","filename":)") + json + "}").filename, expected) << json;
    }

    // A missing id or a value of the wrong type fails, in contrast to the absorbed cases above: an
    // unknown string as kind is tolerated, a number is not.
    for (const char* json : {R"({"kind":"file"})", R"({"id":"s","kind":3})", R"({"id":"s","required":"no"})",
                             R"({"id":"s","accepts":"pdf"})", R"({"id":"s","filename":4})"})
        EXPECT_THROW(slotFrom(json), DecodingError) << json;

    const JobContract::Slot full(u"plan"_qs, u"Cleanup Plan"_qs, JobContract::SlotKind::document, u"Persistence"_qs,
                                 false, QStringList{u"json"_qs}, u"resend"_qs, u"email@1"_qs, u"json"_qs,
                                 u"plan.json"_qs);
    EXPECT_EQ(slotFrom(encodeJson(full)), full);
    // All ten fields are set, so ten keys must be written; a new field that is not encoded would
    // go unnoticed unless it is added to this slot.
    EXPECT_EQ(toJson(full).toObject().size(), 10);
    // An empty accepts list is kept apart from none.
    JobContract::Slot emptyAccepts = full;
    // An empty list has to be written as an empty list, because leaving it out would read back as
    // nullopt.
    emptyAccepts.accepts = QStringList();
    EXPECT_NE(emptyAccepts, full);
    EXPECT_EQ(slotFrom(encodeJson(emptyAccepts)), emptyAccepts);
}

TEST(JobContractRecord, VerifyGates)
{
    // Of the six entries, the one with a blank command and the one without a command are dropped,
    // and the rest move up: index 1 is "lint", 2 is "go" and 3 is "npm".
    const JobContract contract = contractFrom(
        R"({"id":"x","verify":[{"command":"  make  ","args":["test"]},{"command":" \t"},)"
        R"({"command":"lint","label":"  ","timeoutSeconds":0,"args":"bad"},)"
        R"({"command":"go","label":" Go vet ","timeoutSeconds":-5},{"label":"no command"},)"
        R"({"command":"npm","args":["run",2],"timeoutSeconds":60}]})");
    ASSERT_EQ(contract.verify.size(), 4);
    // The command is trimmed before the missing label is built from command and arguments, which
    // gives "make test".
    EXPECT_EQ(contract.verify[0], (JobContract::VerifyGate(u"make test"_qs, u"make"_qs, {u"test"_qs}, 300)));
    EXPECT_EQ(contract.verify[0].label, u"make test"_qs);
    // A blank label counts as missing and is derived again. Arguments that are not a list are read
    // as none, so the label is the bare command.
    EXPECT_EQ(contract.verify[1].label, u"lint"_qs);
    // Zero and negative time-outs in JSON are replaced by the default of 300 seconds.
    EXPECT_EQ(contract.verify[1].timeoutSeconds, 300);
    EXPECT_TRUE(contract.verify[1].args.isEmpty());
    EXPECT_EQ(contract.verify[2].label, u"Go vet"_qs);
    EXPECT_EQ(contract.verify[2].timeoutSeconds, 300);
    // One entry that is not a string discards the whole argument list, "run" included.
    EXPECT_EQ(contract.verify[3].args, QStringList());
    EXPECT_EQ(contract.verify[3].timeoutSeconds, 60);

    // A time-out beyond the range of int is a long time-out, not an unreadable one.
    const JobContract patient = contractFrom(R"({"id":"x","verify":[{"command":"soak","timeoutSeconds":10000000000}]})");
    ASSERT_EQ(patient.verify.size(), 1);
    EXPECT_EQ(patient.verify[0].timeoutSeconds, std::numeric_limits<int>::max());

    // A verify value that is no list, or a list holding something other than an object, gives no
    // gates at all, even though "make" in the second case is valid by itself. The rest of the
    // contract still loads.
    for (const char* verify : {R"("make")", R"([{"command":"make"},3])", R"({"command":"make"})"}) {
        const JobContract read = contractFrom(QByteArray(R"({"id":"x","name":"N","verify":)") + verify + "}");
        EXPECT_TRUE(read.verify.isEmpty()) << verify;
        EXPECT_EQ(read.name, u"N"_qs);
    }

    const JobContract::VerifyGate gate(std::nullopt, u"pytest"_qs, {u"-q"_qs, u"tests"_qs});
    EXPECT_EQ(gate.label, u"pytest -q tests"_qs);
    EXPECT_EQ(gate.timeoutSeconds, 300);
    // The constructor keeps a time-out of 0 as given; only decoding replaces it with 300.
    EXPECT_EQ(JobContract::VerifyGate(std::nullopt, u"x"_qs, {}, 0).timeoutSeconds, 0);
    EXPECT_EQ(gate.jsonObject(), (QJsonObject{{u"label"_qs, u"pytest -q tests"_qs},
                                              {u"command"_qs, u"pytest"_qs},
                                              {u"args"_qs, QJsonArray{u"-q"_qs, u"tests"_qs}},
                                              {u"timeoutSeconds"_qs, 300}}));
}

TEST(JobContractRecord, WhatFailsAndWhatIsAbsorbed)
{
    // The leader's empty id makes the squad fail to decode, and the contract absorbs this by
    // having no squad. The fields around it are still read, as the conversational flag shows.
    const JobContract noSquad = contractFrom(R"({"id":"x","squad":{"leader":{"id":"","brief":"b"}},"conversational":true})");
    EXPECT_FALSE(noSquad.squad);
    EXPECT_TRUE(noSquad.conversational);
    const JobContract withSquad = contractFrom(R"({"id":"x","squad":{"leader":{"id":"lead","brief":"b"}}})");
    EXPECT_TRUE(withSquad.runsSquad());

    // These fields are strict: a single bad slot, a wrong container, or a flag given as text or
    // number fails the whole contract.
    for (const char* json : {R"({"id":"x","inputs":[{"label":"no id"}]})", R"({"id":"x","outputs":{}})",
                             R"({"id":"x","estimate":{"seconds":"soon"}})", R"({"id":"x","estimate":3})",
                             R"({"id":"x","conversational":"yes"})", R"({"id":"x","requiresHostFilesystem":1})",
                             R"({"id":"x","requiredCapabilities":["a",1]})", R"({"id":1})"})
        EXPECT_THROW(contractFrom(json), DecodingError) << json;
}

TEST(JobContractRecord, Executors)
{
    // Whatever cannot be used as a deterministic executor becomes an agent: an empty command, a
    // bare string, an unknown type or null. An unknown type still keeps its backend. The command "
    // du " stays untrimmed, unlike the command of a verify gate.
    const std::pair<const char*, JobExecutor> cases[] = {
        {R"({"type":"deterministic","command":""})", JobExecutor::agent()},
        {R"("deterministic")", JobExecutor::agent()},
        {R"({"type":"robot","backend":"glm"})", JobExecutor::agent(u"glm"_qs)},
        {R"({"type":"deterministic","command":" du ","args":["-sh","{in}"]})",
         JobExecutor::deterministic(u" du "_qs, {u"-sh"_qs, u"{in}"_qs})},
        {R"(null)", JobExecutor::agent()},
    };
    for (const auto& [executor, expected] : cases) {
        const JobContract contract = contractFrom(QByteArray(R"({"id":"x","executor":)") + executor + "}");
        EXPECT_EQ(contract.executor, expected) << executor;
        // After a fallback the contract must be stable: encoding and reading again gives the same
        // agent executor.
        EXPECT_EQ(contractFrom(encodeJson(contract)), contract) << executor;
    }
}

TEST(JobContractRecord, FullRoundTripAndRuntimePins)
{
    // Every optional part of the contract is filled in, so the round trip also covers the estimate
    // and the squad.
    const JobContract contract(
        u"scan@2"_qs, u"Scan"_qs,
        {JobContract::Slot(u"in"_qs, std::nullopt, JobContract::SlotKind::file, u"Task"_qs, true, QStringList{u"pdf"_qs},
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
        {JobContract::Slot(u"out"_qs, u"Out"_qs, JobContract::SlotKind::document, std::nullopt, true, std::nullopt,
                           std::nullopt, u"invoice@1"_qs, u"json"_qs, u"out.json"_qs)},
        {u"doc.extract"_qs}, {u"vision.semantic"_qs}, JobContract::Estimate{30, 0.25},
        JobExecutor::deterministic(u"scan"_qs, {u"{in}"_qs}), false,
        Squad(std::nullopt, Squad::Role(u"lead"_qs, std::nullopt, u"b"_qs)), true,
        {JobContract::VerifyGate(std::nullopt, u"test"_qs, {})});
    EXPECT_EQ(contract.version, 2);
    const JobContract read = contractFrom(encodeJson(contract));
    EXPECT_EQ(read, contract);
    // The 11 keys of a minimal contract plus estimate and squad.
    EXPECT_EQ(toJson(contract).toObject().size(), 13);

    using Kind = RuntimePreference::Kind;
    // With the host's file system required, every preference turns into mac. pinsRuntime reports
    // only a real change, so it is false when mac was already preferred.
    for (Kind kind : {Kind::automatic, Kind::mac, Kind::container, Kind::dockerContainer, Kind::cloud, Kind::existingWorker}) {
        const RuntimePreference preferred = RuntimePreference::of(kind);
        EXPECT_EQ(JobContract::pinnedRuntime(&contract, preferred), RuntimePreference::mac());
        EXPECT_EQ(JobContract::pinsRuntime(&contract, preferred), kind != Kind::mac);
        // Without a contract there is nothing to pin, and the preference comes back unchanged.
        EXPECT_EQ(JobContract::pinnedRuntime(nullptr, preferred), preferred);
        EXPECT_FALSE(JobContract::pinsRuntime(nullptr, preferred));
        EXPECT_EQ(JobContract::pinnedRuntime(&read, RuntimePreference::cloud(u"s1"_qs)), RuntimePreference::mac());
    }
    // Only the flag differs from the contract above, which shows that the flag alone causes the
    // pin and that the deterministic executor plays no part. The cloud preference comes back with
    // its argument "s1" intact.
    JobContract free = contract;
    free.requiresHostFilesystem = false;
    EXPECT_EQ(JobContract::pinnedRuntime(&free, RuntimePreference::cloud(u"s1"_qs)), RuntimePreference::cloud(u"s1"_qs));
    EXPECT_FALSE(JobContract::pinsRuntime(&free, RuntimePreference::container()));
}

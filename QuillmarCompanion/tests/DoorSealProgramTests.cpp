// The real program's start-up seal of a doorless box's open door against a loopback EC2 whose
// replies cannot be trusted: a describe 150000 levels deep, or one that lists no group. The
// program stays up, the door stays open at the provider and listed as open, and so after the
// next start.

#include "CompanionProgram.h"
#include "SeededWorkers.h"

#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "adapters/Cloud/tests/EC2Fake.h"

#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <functional>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::EC2Fake;

// Plays three bad replies in turn against one home folder, so each later case is also the restart
// after the one before it. The EC2 fake lives in the test process and the program runs beside it,
// so the fake answers only while serveFor runs the event loop here. The setup stores credentials,
// records a box whose door is listed as open, and points the program at the fake before the first
// case starts.
class DoorSealProgram : public quillmar::tests::PrivateKeyringTest {};

// Runs the event loop, which serves the loopback EC2, for `ms` or until `done` holds.
void serveFor(qint64 ms, const std::function<bool()>& done = [] { return false; })
{
    // `done` is checked before each pass and a pass handles events for at most about 20 ms.
    // Nothing is returned on a timeout, so a caller must test its condition again afterwards.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST_F(DoorSealProgram, aDescribeThatCannotBeTrustedLeavesTheDoorOpenAndTheProgramUp)
{
    EC2Fake ec2;
    EC2Fake::Permission ssh;
    ssh.ranges.append(EC2Fake::Range{u"198.51.100.7/32"_s, u"Quillmar Companion"_s});
    const QString doorName = u"quillmar-box-lyra-0a1b2c3d"_s;
    const QString door = ec2.addGroup({{}, doorName, {}, {ssh}});
    EC2Fake::Instance box;
    box.groupIDs = {door};
    const QString instance = ec2.addInstance(box);

    runtime::CredentialVault vault;
    ASSERT_TRUE(quillmar::tests::runTask(vault.setBYOKSecret(EC2Fake::kAccessKeyID.toString(),
                                                             runtime::CloudCredentialNames::kAWSAccessKeyID.toString()))
                    .stored);
    ASSERT_TRUE(quillmar::tests::runTask(vault.setBYOKSecret(
                                             EC2Fake::kSecret.toString(),
                                             runtime::CloudCredentialNames::kAWSSecretAccessKey.toString()))
                    .stored);

    ProgramHome home;
    // This run comes before recordWorker, which files the worker under the identity that
    // storedIdentity finds in the home. Neither the endpoint nor the open door is in the defaults
    // yet.
    runOnce(home);
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = u"lyra"_s;
    worker.wakeName = worker.name;
    worker.runtime = u"claude"_s;
    namespace keys = runtime::CloudWorkerKeys;
    worker.metadata = StringMap{{keys::kProvider.toString(), u"aws"_s},
                                {keys::kInstanceID.toString(), instance},
                                {keys::kRegion.toString(), u"us-east-1"_s},
                                {keys::kDoorGroup.toString(), door},
                                {keys::kDoorName.toString(), doorName}};
    recordWorker(home, storedIdentity(home), worker);
    {
        // The block destroys this object before the program opens the same defaults file.
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(u"companion.ec2Endpoint"_s, ec2.url().toString());
        defaults.setStringList(u"companion.openCloudBoxDoors"_s, {door});
    }

    // The first reply never closes its tags. The second closes all 150000, so nothing but its
    // depth sets it apart from ordinary XML.
    const QByteArray deep = "<DescribeSecurityGroupsResponse>" + QByteArray("<item>").repeated(150000);
    const struct Case {
        const char* what;
        QByteArray reply;
    } cases[] = {
        {"150000 levels deep, unclosed", deep},
        {"150000 levels deep, closed", deep + QByteArray("</item>").repeated(150000) + "</DescribeSecurityGroupsResponse>"},
        {"no group listed", "<DescribeSecurityGroupsResponse><securityGroupInfo/></DescribeSecurityGroupsResponse>"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        // The fake's record runs on across the cases, so a new request shows as a rise: with 1
        // describe on record, the wait ends at 2.
        const qsizetype asked = ec2.actions().count(u"DescribeSecurityGroups"_s);
        // Queued before the program starts, since the seal may ask as soon as it is up.
        ec2.scriptNext(u"DescribeSecurityGroups"_s, http::HttpReply{200, {{"Content-Type", "text/xml"}}, entry.reply});
        Program program(home);
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
        // The start-up seal asks once; the program is still up a second after its answer.
        serveFor(20000, [&] { return ec2.actions().count(u"DescribeSecurityGroups"_s) > asked; });
        ASSERT_GT(ec2.actions().count(u"DescribeSecurityGroups"_s), asked) << ec2.actions().join(u", ").toStdString();
        serveFor(1000);
        // Signal 0 delivers nothing and just reports whether the process exists.
        EXPECT_EQ(::kill(static_cast<pid_t>(program.pid()), 0), 0) << "the program died: " << program.errors().toStdString();
        program.signal(SIGTERM);
        const int exit = program.waitForExit(milliseconds(120000));
        const QString errors = program.errors();
        EXPECT_EQ(exit, 0) << errors.toStdString();
        EXPECT_TRUE(errors.contains(u"seal failed on "_s + doorName)) << errors.toStdString();
        // The record is not cleared between cases, so this also covers the starts before this one.
        EXPECT_FALSE(ec2.actions().contains(u"RevokeSecurityGroupIngress"_s));
        ASSERT_TRUE(ec2.group(door));
        EXPECT_EQ(ec2.group(door)->permissions.size(), 1);
        // Read afresh from the file after the program has exited. The door must still be listed
        // here, or the next case would have nothing to seal.
        EXPECT_EQ(UserDefaults(home.defaultsFile()).stringList(u"companion.openCloudBoxDoors"_s), QStringList{door});
    }
}

} // namespace
} // namespace quillmar::companion::tests

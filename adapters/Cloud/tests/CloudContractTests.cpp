// The provider contract's records and sentences, and the rules the door and repair
// contracts keep for their callers: every refusal comes before any provider step.

#include "adapters/Cloud/CloudDoorError.h"
#include "adapters/Cloud/CloudHostDoorman.h"
#include "adapters/Cloud/CloudHostIngress.h"
#include "adapters/Cloud/CloudHostProvider.h"
#include "adapters/Cloud/CloudProvisionError.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::cloud;
using quillmar::reachability::IngressRepairPlan;
using quillmar::reachability::SSHIngressRule;

namespace {

// Records each provider step it is asked for; the steps themselves succeed.
class RecordingDoorman : public CloudHostDoorman {
public:
    // The list belongs to the test and is only pointed to, so it must outlive the doorman and the
    // tasks it starts. The pointer also lets the const steps below append to it.
    explicit RecordingDoorman(QStringList* steps) : m_steps(steps) {}

    // ourDoor() carries the same ID; a door that names another provider counts as foreign.
    QString providerID() const override { return QStringLiteral("aws"); }
    // createDoor() puts this before the bare name it is given, so "cat" becomes the group
    // "quillmar-box-cat".
    QString doorPrefix() const override { return QStringLiteral("quillmar-box-"); }

protected:
    // Records the name as handed over, before the prefix is added, which shows that openDoor()
    // passes on the bare name. The region goes into the returned door and not into the step's
    // text.
    QCoro::Task<CloudBoxDoor> createDoor(QString named, QString to, QString note, QString region) const override
    {
        m_steps->append(u"create " + named + u' ' + to + u' ' + note);
        co_return CloudBoxDoor{providerID(), QStringLiteral("sg-1"), doorPrefix() + named, region};
    }
    // The step names the group by its ID, not its name: reopening ourDoor() records "add sg-1 …".
    QCoro::Task<> addDoorRule(CloudBoxDoor door, QString to, QString note) const override
    {
        m_steps->append(u"add " + door.groupID + u' ' + to + u' ' + note);
        co_return;
    }
    // Answers with a default-made seal, which the sealing test compares with what sealDoor() hands
    // back.
    QCoro::Task<CloudDoorSeal> revokeDoorRules(CloudBoxDoor door) const override
    {
        m_steps->append(u"revoke " + door.groupID);
        co_return CloudDoorSeal{};
    }
    QCoro::Task<> deleteDoor(CloudBoxDoor door) const override
    {
        m_steps->append(u"delete " + door.groupID);
        co_return;
    }

private:
    QStringList* m_steps;
};

class RecordingRepairer : public CloudHostIngressRepairer {
public:
    // Holds a borrowed list under the same terms as the doorman's.
    explicit RecordingRepairer(QStringList* steps) : m_steps(steps) {}

protected:
    QCoro::Task<> allowSSH(QString groupID, QString range, QString note, QString region) const override
    {
        m_steps->append(u"allow " + groupID + u' ' + range + u' ' + note + u' ' + region);
        co_return;
    }
    // One step holds all the ranges of a call, joined by commas, so one call with two rules reads
    // differently from two calls with one each. The rules are handed back as given, as if every
    // one had been revoked.
    QCoro::Task<QList<SSHIngressRule>> revokeSSH(QString groupID, QList<SSHIngressRule> rules,
                                                 QString region) const override
    {
        QStringList ranges;
        // The parameter is a non-const QList; as_const keeps the loop from detaching it from a
        // shared copy.
        for (const SSHIngressRule& rule : std::as_const(rules))
            ranges.append(rule.cidr);
        // An empty list would still leave a "revoke" step here, so a needless call shows up in the
        // steps.
        m_steps->append(u"revoke " + groupID + u' ' + ranges.join(u',') + u' ' + region);
        co_return rules;
    }

private:
    QStringList* m_steps;
};

// A provider that plays no firewall role.
class PlainProvider : public CloudHostProvider {
public:
    // The three role getters are not overridden in this class, so calling them on it shows what
    // the base answers.
    QString providerID() const override { return QStringLiteral("hetzner"); }
    CloudHostSpec defaultSpec(const QString& name) const override
    {
        return CloudHostSpec{name, QStringLiteral("nbg1"), QStringLiteral("cx22"), QStringLiteral("ubuntu-24.04"),
                             QStringLiteral("quillmar"), std::nullopt};
    }
    // The spec's name serves as the instance ID, and no address is known yet.
    QCoro::Task<CloudInstance> create(CloudHostSpec spec, QString) const override
    {
        co_return CloudInstance{providerID(), spec.name, std::nullopt, spec.username};
    }
    // Echoes the ID it was asked for, so a test can tell which instance was described.
    QCoro::Task<CloudInstance> describe(QString instanceID, QString) const override
    {
        co_return CloudInstance{providerID(), instanceID, std::nullopt, QStringLiteral("quillmar")};
    }
    QCoro::Task<> destroy(QString, QString) const override { co_return; }
};

// Runs the task to its end and turns a thrown Error into a value. None means that the task
// succeeded; an exception of another type is not caught here and fails the test that called. Error
// can't be deduced and is named by the caller, while T comes from the task.
template <typename Error, typename T>
std::optional<Error> failureOf(QCoro::Task<T> task)
{
    try {
        (void)tests::runWithin(std::move(task));
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// A door the doorman accepts: its provider ID is the doorman's and its group name starts with the
// doorman's prefix. The foreign doors in the tests are copies with one of the two changed.
CloudBoxDoor ourDoor()
{
    return CloudBoxDoor{QStringLiteral("aws"), QStringLiteral("sg-1"), QStringLiteral("quillmar-box-cat-1"),
                        QStringLiteral("eu-central-1")};
}

const QString kNote = QStringLiteral("Quillmar Companion (studio)");

} // namespace

// Pins the user-facing sentences word for word, typographic apostrophes included, and checks that
// errors compare by their contents. The other tests compare whole errors, so an equality that
// skipped a detail would let a wrong one pass there.
TEST(CloudProvisionError, EverySentence)
{
    struct Case {
        CloudProvisionError error;
        QString sentence;
    };
    const Case cases[] = {
        {CloudProvisionError::credentialRejected(QStringLiteral("Hetzner")),
         QStringLiteral("Hetzner rejected the API token. Check it’s the right kind of token for this project and "
                        "hasn’t been revoked.")},
        {CloudProvisionError::apiRefused(QStringLiteral("Hetzner"), 422, QStringLiteral("No reason given.")),
         QStringLiteral("Hetzner refused to create the server (HTTP 422). No reason given.")},
        {CloudProvisionError::malformedResponse(QStringLiteral("Hetzner"), QStringLiteral("Not an HTTP reply.")),
         QStringLiteral("Hetzner answered in a shape Quillmar didn’t recognise. Not an HTTP reply.")},
        {CloudProvisionError::timedOut(QStringLiteral("got an address"), QStringLiteral("i-0abc")),
         QStringLiteral("The server was created but never got an address in time. It may still be starting — "
                        "instance i-0abc exists at the provider and can be deleted from the fleet.")},
        {CloudProvisionError::keyGenerationFailed(QStringLiteral("ssh-keygen exited 1")),
         QStringLiteral("This computer couldn’t generate an SSH key for the new server. ssh-keygen exited 1")},
        {CloudProvisionError::invalidSpecField(QStringLiteral("server username")),
         QStringLiteral("The server username contains a character that can’t be sent safely — check it for stray "
                        "whitespace or line breaks.")},
        {CloudProvisionError::notASingleAddress(),
         QStringLiteral("The firewall rule (only a single /32 may be added) contains a character that can’t be sent "
                        "safely — check it for stray whitespace or line breaks.")},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(entry.error.message(), entry.sentence);
    // Equal arguments make equal errors; below, a changed status alone (503 against 502) must make
    // them differ.
    EXPECT_EQ(CloudProvisionError::apiRefused(QStringLiteral("AWS"), 503, QStringLiteral("x")),
              CloudProvisionError::apiRefused(QStringLiteral("AWS"), 503, QStringLiteral("x")));
    EXPECT_FALSE(CloudProvisionError::apiRefused(QStringLiteral("AWS"), 503, QStringLiteral("x"))
                 == CloudProvisionError::apiRefused(QStringLiteral("AWS"), 502, QStringLiteral("x")));
    // Both waits of the factory end in this kind of error for the same instance, so the
    // milestone's text has to count in the comparison.
    EXPECT_FALSE(CloudProvisionError::timedOut(QStringLiteral("accepted SSH"), QStringLiteral("1"))
                 == CloudProvisionError::timedOut(QStringLiteral("got an address"), QStringLiteral("1")));

    // The reason is passed without a full stop and the sentence adds one. The provision errors
    // above append their detail as it is, so "ssh-keygen exited 1" ends without a stop.
    EXPECT_EQ(CloudDoorError::notOursToChange(QStringLiteral("default isn’t a group Quillmar created")).message(),
              QStringLiteral("Quillmar won’t change that firewall group — default isn’t a group Quillmar created."));
    EXPECT_EQ(CloudDoorError::stillInUse(QStringLiteral("sg-1")).message(),
              QStringLiteral("The firewall group sg-1 is still attached to something, so it wasn’t deleted."));
}

TEST(CloudHostProvider, RecordsAndAbsentRoles)
{
    const PlainProvider provider;
    const CloudHostSpec spec = provider.defaultSpec(QStringLiteral("cat"));
    CloudHostSpec grouped = spec;
    grouped.networkGroup = QStringLiteral("sg-1");
    EXPECT_FALSE(spec == grouped);
    // An optional that holds a null string is still set, so it must differ from a spec with no
    // group at all.
    grouped.networkGroup = QString();
    EXPECT_FALSE(spec == grouped);
    EXPECT_EQ(CloudInstance(tests::runWithin(provider.describe(QStringLiteral("7"), QString()))),
              (CloudInstance{QStringLiteral("hetzner"), QStringLiteral("7"), std::nullopt, QStringLiteral("quillmar")}));
    // The same rule for the address: none and an empty one are different answers.
    EXPECT_FALSE(CloudInstance{} == (CloudInstance{{}, {}, QString(), {}}));
    // A role the provider doesn't play is a null pointer, so callers have to check before they use
    // it.
    EXPECT_EQ(provider.ingressInspector(), nullptr);
    EXPECT_EQ(provider.ingressRepairer(), nullptr);
    EXPECT_EQ(provider.doorman(), nullptr);
}

// Sends each text through both ways of opening a door, since openDoor() and reopenDoor() each have
// to check the range before their own step.
TEST(CloudHostDoorman, OnlyASingleSlash32IsOpened)
{
    struct Case {
        const char* range;
        bool opened;
    };
    // The suffix has to be exactly "/32": "/+32" and "/032" name the same number and are still
    // refused. Space before the address or a line break after it is refused too, so a check that
    // trims first would fail here. A leading zero inside the address (".07") is accepted, and a
    // single IPv6 address is not.
    const Case cases[] = {
        {"203.0.113.7/32", true},   {"203.0.113.0/24", false}, {"203.0.113.7", false},
        {"0.0.0.0/0", false},       {"203.0.113.7/32\n", false}, {" 203.0.113.7/32", false},
        {"203.0.113.7/+32", false}, {"203.0.113.07/32", true},  {"203.0.113.7/032", false},
        {"::1/128", false},         {"", false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.range);
        // A new list for each row, so the steps of an accepted range can't be taken for those of a
        // refused one.
        QStringList steps;
        const RecordingDoorman doorman(&steps);
        const QString range = QString::fromLatin1(entry.range);
        const auto refusal = failureOf<CloudProvisionError>(
            doorman.openDoor(QStringLiteral("cat"), range, kNote, QStringLiteral("eu-central-1")));
        const auto reopenRefusal = failureOf<CloudProvisionError>(doorman.reopenDoor(ourDoor(), range, kNote));
        if (entry.opened) {
            EXPECT_FALSE(refusal);
            EXPECT_FALSE(reopenRefusal);
            EXPECT_EQ(steps, (QStringList{u"create cat " + range + u' ' + kNote, u"add sg-1 " + range + u' ' + kNote}));
        } else {
            // The next line dereferences the refusal, so a missing one has to end the test here.
            ASSERT_TRUE(refusal);
            EXPECT_EQ(*refusal, CloudProvisionError::notASingleAddress());
            // Comparing the optional itself needs no such check: an empty one equals no error.
            EXPECT_EQ(reopenRefusal, CloudProvisionError::notASingleAddress());
            EXPECT_EQ(steps, QStringList{});
        }
    }
}

// Each of the three methods that take an existing door must refuse a foreign one before it adds,
// revokes or deletes anything.
TEST(CloudHostDoorman, ForeignDoorsAreNeverTouched)
{
    struct Case {
        CloudBoxDoor door;
        QString reason;
    };
    // Only the provider changes; the group name keeps our prefix, so the prefix alone must not be
    // enough.
    CloudBoxDoor hetzner = ourDoor();
    hetzner.providerID = QStringLiteral("hetzner");
    CloudBoxDoor unprefixed = ourDoor();
    unprefixed.groupName = QStringLiteral("default");
    // The name is repeated in the refusal, where its line break must be gone: "launch-wizard\n-1"
    // is reported as "launch-wizard-1".
    CloudBoxDoor outsideText = ourDoor();
    outsideText.groupName = QStringLiteral("launch-wizard\n-1");
    const Case cases[] = {
        {hetzner, QStringLiteral("sg-1 belongs to hetzner")},
        {unprefixed, QStringLiteral("default isn’t a group Quillmar created")},
        {outsideText, QStringLiteral("launch-wizard-1 isn’t a group Quillmar created")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.reason.toStdString());
        QStringList steps;
        const RecordingDoorman doorman(&steps);
        const CloudDoorError expected = CloudDoorError::notOursToChange(entry.reason);
        // The range is an acceptable one, so the refusal can only come from the door.
        EXPECT_EQ(failureOf<CloudDoorError>(doorman.reopenDoor(entry.door, QStringLiteral("203.0.113.7/32"), kNote)),
                  expected);
        EXPECT_EQ(failureOf<CloudDoorError>(doorman.sealDoor(entry.door)), expected);
        EXPECT_EQ(failureOf<CloudDoorError>(doorman.discardDoor(entry.door)), expected);
        EXPECT_EQ(steps, QStringList{});
    }

    // The counterpart with a door of ours: the same methods do run their steps. Discarding records
    // a delete and no second revoke, so removing the rules is left to sealDoor().
    QStringList steps;
    const RecordingDoorman doorman(&steps);
    EXPECT_EQ(tests::runWithin(doorman.sealDoor(ourDoor())), CloudDoorSeal{});
    tests::runWithin(doorman.discardDoor(ourDoor()));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("revoke sg-1"), QStringLiteral("delete sg-1")}));
}

// An unsound plan is refused with no step run; a sound one lets the new address in before the old
// rules go. In the other order, a failure between the two steps would leave neither address with
// access.
TEST(CloudHostIngressRepairer, RefusesUnsoundPlansAndAllowsBeforeRevoking)
{
    // Lies in the plan's group and may be revoked, unlike the next rule, which belongs to another
    // group.
    const SSHIngressRule old{QStringLiteral("sg-1"), QStringLiteral("203.0.113.7/32"), kNote};
    const SSHIngressRule elsewhere{QStringLiteral("sg-2"), QStringLiteral("192.0.2.4/32"), kNote};
    struct Case {
        const char* what;
        IngressRepairPlan plan;
        QString field;
    };
    // The same words that notASingleAddress() carries in its sentence, here expected as the field
    // of invalidSpecField().
    const QString single = QStringLiteral("firewall rule (only a single /32 may be added)");
    const QString revokesItself = QStringLiteral("firewall rule (it would revoke what it adds)");
    // The last row's rule has an empty note while the plan has one, so a rule counts as the new
    // one by its group and range alone. The row without a group has nothing to revoke and still
    // gets the second refusal.
    const Case refused[] = {
        {"a range", {QStringLiteral("sg-1"), QStringLiteral("198.51.100.0/24"), {}, kNote}, single},
        {"a bare address", {QStringLiteral("sg-1"), QStringLiteral("198.51.100.9"), {}, kNote}, single},
        {"no group", {QString(), QStringLiteral("198.51.100.9/32"), {}, kNote}, revokesItself},
        {"revoking the new rule",
         {QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"),
          {old, SSHIngressRule{QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"), {}}}, kNote},
         revokesItself},
    };
    for (const Case& entry : refused) {
        SCOPED_TRACE(entry.what);
        QStringList steps;
        const RecordingRepairer repairer(&steps);
        EXPECT_EQ(failureOf<CloudProvisionError>(repairer.repairSSHIngress(entry.plan, QStringLiteral("eu-central-1"))),
                  CloudProvisionError::invalidSpecField(entry.field));
        EXPECT_EQ(steps, QStringList{});
    }

    QStringList steps;
    const RecordingRepairer repairer(&steps);
    // Holds one rule of the plan's group and one of sg-2. The second is left out of both the
    // revoke step and the result, without an error.
    const IngressRepairPlan plan{QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"), {old, elsewhere}, kNote};
    EXPECT_EQ(tests::runWithin(repairer.repairSSHIngress(plan, QStringLiteral("eu-central-1"))),
              QList<SSHIngressRule>{old});
    EXPECT_EQ(steps, (QStringList{u"allow sg-1 198.51.100.9/32 " + kNote + u" eu-central-1",
                                  QStringLiteral("revoke sg-1 203.0.113.7/32 eu-central-1")}));

    // With no rule left for the plan's group there must be no revoke step at all, and the result
    // is empty.
    steps.clear();
    const IngressRepairPlan allowOnly{QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"), {elsewhere}, kNote};
    EXPECT_EQ(tests::runWithin(repairer.repairSSHIngress(allowOnly, QStringLiteral("eu-central-1"))),
              QList<SSHIngressRule>{});
    EXPECT_EQ(steps, QStringList{u"allow sg-1 198.51.100.9/32 " + kNote + u" eu-central-1"});
}

// Each row changes a single member, which must make the record unequal. A new member needs a row
// here, with a value that differs from the starting one.
TEST(CloudRecords, EveryMemberCounts)
{
    using quillmar::tests::checkFieldChanges;
    checkFieldChanges<CloudHostSpec>(PlainProvider().defaultSpec(QStringLiteral("cat")), {
        {"name", [](CloudHostSpec& s) { s.name += u'x'; }},
        {"region", [](CloudHostSpec& s) { s.region = QStringLiteral("fsn1"); }},
        {"size", [](CloudHostSpec& s) { s.size = QStringLiteral("cx32"); }},
        {"image", [](CloudHostSpec& s) { s.image = QStringLiteral("debian-12"); }},
        {"username", [](CloudHostSpec& s) { s.username = QStringLiteral("ubuntu"); }},
        {"networkGroup", [](CloudHostSpec& s) { s.networkGroup = QStringLiteral("fw-1"); }},
    });
    // Starts with an address, because resetting an empty one would change nothing.
    checkFieldChanges<CloudInstance>(
        CloudInstance{QStringLiteral("aws"), QStringLiteral("i-0abc"), QStringLiteral("203.0.113.7"),
                      QStringLiteral("ubuntu")},
        {
            {"providerID", [](CloudInstance& i) { i.providerID = QStringLiteral("hetzner"); }},
            {"instanceID", [](CloudInstance& i) { i.instanceID += u'x'; }},
            {"ipv4", [](CloudInstance& i) { i.ipv4.reset(); }},
            {"username", [](CloudInstance& i) { i.username = QStringLiteral("quillmar"); }},
        });
    // Starts with a revoked rule and a count of 1 for the same reason: clear() and 0 have to be
    // real changes.
    checkFieldChanges<CloudDoorSeal>(
        CloudDoorSeal{{SSHIngressRule{QStringLiteral("sg-1"), QStringLiteral("203.0.113.7/32"), kNote}}, 1}, {
            {"revoked", [](CloudDoorSeal& s) { s.revoked.clear(); }},
            {"leftBehind", [](CloudDoorSeal& s) { s.leftBehind = 0; }},
        });
}

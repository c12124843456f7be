// Labels, stale rules, repair plans and the diagnosis rows of an unreachable box.

#include "QuillmarCore/Reachability/RemoteReachability.h"

#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar::reachability;

namespace {

using Cause = RemoteDiagnosis::Cause;

// The label standing for this computer throughout. The stale-rule cases treat a single noted with
// it as this computer's own, and one with another name in the brackets as another machine's.
const QString kLabel = QStringLiteral("Quillmar Companion (studio)");

// The defaults give an unlabelled rule in sg-1, the same group runningWith uses, so a test spells
// out only what it varies.
SSHIngressRule rule(const char* cidr, QString note = {}, QString group = QStringLiteral("sg-1"))
{
    return SSHIngressRule{std::move(group), QString::fromLatin1(cidr), std::move(note)};
}

// Facts for a running box known by its instance ID. The single default group is what lets a repair
// plan be made without any rule to point at a group; passing two groups is how the tests take that
// away.
HostIngressFacts runningWith(QList<SSHIngressRule> rules, QStringList groups = {QStringLiteral("sg-1")},
                             bool opaque = false)
{
    return HostIngressFacts{HostIngressFacts::RunState::running(),
                            HostIngressFacts::Identification::byInstanceID(QStringLiteral("i-0abc")),
                            std::move(groups), std::move(rules), opaque};
}

RemoteDiagnosis diagnoseBox(SSHFailureSignature signature, const ProviderEvidence& evidence,
                            std::optional<QString> address = QStringLiteral("198.51.100.9"), int port = 22)
{
    return RemoteReachability::diagnose(signature, QStringLiteral("203.0.113.50"), port, QStringLiteral("ubuntu"),
                                        evidence, address, kLabel);
}

// The provider name given here is the one the expected sentences quote, as in “AWS reports
// instance i-0abc as stopped”.
ProviderEvidence aws(HostIngressFacts facts)
{
    return ProviderEvidence::fromFacts(QStringLiteral("AWS"), std::move(facts));
}

} // namespace

TEST(RemoteReachability, SpokenLists)
{
    // An empty list gives no value at all, not an empty string, so a caller has to choose its own
    // wording for “nothing”.
    EXPECT_FALSE(RemoteReachability::spokenList({}));
    EXPECT_EQ(RemoteReachability::spokenList({QStringLiteral("a")}), QStringLiteral("a"));
    EXPECT_EQ(RemoteReachability::spokenList({QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a and b"));
    // Only the last pair is joined with “and”, and no comma stands before it.
    EXPECT_EQ(RemoteReachability::spokenList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
              QStringLiteral("a, b and c"));
}

TEST(IngressRepairPlan, MarkerKeepsOnlyPlainNameCharacters)
{
    // Spaces and the curly apostrophe are dropped and nothing takes their place.
    EXPECT_EQ(IngressRepairPlan::marker(u"My Mac’s Studio"), QStringLiteral("Quillmar Companion (MyMacsStudio)"));
    // Digits, hyphen, dot and underscore count as plain, so a typical host name survives
    // unchanged.
    EXPECT_EQ(IngressRepairPlan::marker(u"studio-2.lan_x"), QStringLiteral("Quillmar Companion (studio-2.lan_x)"));
    // An accented letter is removed, not turned into its base letter: “écran” becomes “cran”, not
    // “ecran”.
    EXPECT_EQ(IngressRepairPlan::marker(u"écran"), QStringLiteral("Quillmar Companion (cran)"));
    // When no character survives, the brackets go too and the bare prefix is left. Two computers
    // with such names therefore share one marker.
    EXPECT_EQ(IngressRepairPlan::marker(u"компьютер"), IngressRepairPlan::markerPrefix.toString());
    EXPECT_EQ(IngressRepairPlan::marker(u""), IngressRepairPlan::markerPrefix.toString());
    // Filtering works character by character, not by escape sequence: the escape byte and “[” go,
    // but “0m” is plain text and stays.
    EXPECT_EQ(IngressRepairPlan::marker(u"a\nb\tc\x1b[0m"), QStringLiteral("Quillmar Companion (abc0m)"));
    // 100 characters go in and 64 come out: all 40 of the a's and the first 24 of the b's. The cut
    // is at the end, so names that differ only after the 64th character get the same marker.
    const QString longName = QString(40, u'a') + QString(60, u'b');
    EXPECT_EQ(IngressRepairPlan::marker(longName),
              u"Quillmar Companion (" + QString(40, u'a') + QString(24, u'b') + u')');
}

TEST(IngressRepairPlan, StaleRulesAreOnlyThisComputersSingles)
{
    // The range the repair is about to allow. It must stay out of the stale list, or the repair
    // would remove the access it has just added.
    const QString allow = QStringLiteral("198.51.100.9/32");
    struct Case {
        const char* what;
        QList<SSHIngressRule> rules;
        QList<SSHIngressRule> stale;
    };
    const QString otherComputer = QStringLiteral("Quillmar Companion (laptop)");
    const Case cases[] = {
        {"the labelled single only",
         {rule("203.0.113.7/32", kLabel), rule("192.0.2.4/32", QStringLiteral("office")), rule("10.0.0.0/8", kLabel)},
         {rule("203.0.113.7/32", kLabel)}},
        {"a lone unlabelled single", {rule("203.0.113.7/32")}, {rule("203.0.113.7/32")}},
        {"a lone single with a note of its own",
         {rule("203.0.113.7/32", QStringLiteral("home")), rule("10.0.0.0/8")},
         {rule("203.0.113.7/32", QStringLiteral("home"))}},
        {"another computer's label", {rule("203.0.113.7/32", otherComputer)}, {}},
        {"two unlabelled singles", {rule("203.0.113.7/32"), rule("192.0.2.4/32")}, {}},
        {"the allowed range itself", {rule("198.51.100.9/32", kLabel)}, {}},
        {"an unreadable range", {rule("bogus/32", kLabel)}, {}},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(IngressRepairPlan::stale(entry.rules, allow, kLabel), entry.stale) << entry.what;
    // Without a label the lone-single rule still applies.
    EXPECT_EQ(IngressRepairPlan::stale({rule("203.0.113.7/32", kLabel)}, allow, u""),
              QList<SSHIngressRule>{});
    // The two checks differ only in the note. With an empty label, the rule marked kLabel counts
    // as some other computer's and is kept, while the same range without a note is taken as the
    // lone single.
    EXPECT_EQ(IngressRepairPlan::stale({rule("203.0.113.7/32")}, allow, u""), QList<SSHIngressRule>{rule("203.0.113.7/32")});
}

// A plan changes a single group, so the tests cover how that group is settled and when no plan can
// be made.
TEST(RemoteReachability, RepairPlanNamesOneGroup)
{
    // Both groups hold a single with this computer's label. The plan settles on sg-1, and its
    // revoke list leaves out the sg-2 rule, because the rules to remove must belong to the group
    // being changed.
    const auto plan = RemoteReachability::repairPlan(
        runningWith({rule("203.0.113.7/32", kLabel), rule("192.0.2.8/32", kLabel, QStringLiteral("sg-2"))},
                    {QStringLiteral("sg-1"), QStringLiteral("sg-2")}),
        QStringLiteral("198.51.100.9"), kLabel);
    // The next check dereferences the optional, so the test has to stop here if there is no plan.
    ASSERT_TRUE(plan);
    EXPECT_EQ(*plan, (IngressRepairPlan{QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"),
                                        {rule("203.0.113.7/32", kLabel)}, kLabel}));
    // With one group and no rules the group is still certain, so the plan only adds a range and
    // revokes nothing.
    EXPECT_EQ(RemoteReachability::repairPlan(runningWith({}), QStringLiteral("198.51.100.9"), kLabel),
              (IngressRepairPlan{QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"), {}, kLabel}));
    // With two groups and no rule in either, nothing says which one to change, so there is no
    // plan.
    EXPECT_FALSE(RemoteReachability::repairPlan(runningWith({}, {QStringLiteral("sg-1"), QStringLiteral("sg-2")}),
                                                QStringLiteral("198.51.100.9"), kLabel));
    // The address must be a bare one, because the plan adds the /32 itself. Text that already has
    // a prefix is turned down, which keeps a /8 from being opened by mistake.
    EXPECT_FALSE(RemoteReachability::repairPlan(runningWith({}), QStringLiteral("198.51.100.9/8"), kLabel));
    // A host name is not resolved here; it simply gives no plan.
    EXPECT_FALSE(RemoteReachability::repairPlan(runningWith({}), QStringLiteral("example.com"), kLabel));
}

TEST(RemoteReachability, SignatureRowsWinOverAnyEvidence)
{
    const ProviderEvidence facts = aws(runningWith({rule("203.0.113.7/32")}));
    // A refused key means the connection reached sshd, so the allow-list can't be the cause and no
    // repair is offered.
    const RemoteDiagnosis refused = diagnoseBox(SSHFailureSignature::authRefused, facts);
    EXPECT_EQ(refused, (RemoteDiagnosis{Cause::authenticationRefused,
                                        QStringLiteral("The box at 203.0.113.50 answered on port 22 and refused this "
                                                       "key for “ubuntu” — check the SSH user and the key file it’s "
                                                       "registered with."),
                                        QStringLiteral("the box refused this computer’s SSH key"), std::nullopt}));
    // A changed host key shares its cause with a refused key, so only the sentence tells the two
    // apart. No fingerprints are passed to diagnose, and the sentence accordingly has no bracketed
    // part about keys.
    const RemoteDiagnosis changed = diagnoseBox(SSHFailureSignature::hostKeyChanged, facts);
    EXPECT_EQ(changed.cause, Cause::authenticationRefused);
    EXPECT_EQ(changed.sentence, QStringLiteral("The box at 203.0.113.50 answered on port 22 with a different SSH host "
                                               "key than the one this computer trusts. If the machine was rebuilt, "
                                               "remove its line from ~/.ssh/known_hosts and connect it again."));
    // Calls diagnose directly because diagnoseBox fixes the host. The newline and the escape
    // character in the name must not reach the user's text, so “box\n.example\x1b” is quoted as
    // “box.example”. The row needs no user, provider or address.
    const RemoteDiagnosis unresolved = RemoteReachability::diagnose(
        SSHFailureSignature::nameNotResolved, QStringLiteral("box\n.example\x1b"), 22, {},
        ProviderEvidence::noCredential(std::nullopt), std::nullopt, kLabel);
    EXPECT_EQ(unresolved, (RemoteDiagnosis{Cause::unknown,
                                           QStringLiteral("“box.example” doesn’t resolve to an address from this "
                                                          "computer — check the hostname this box is registered under."),
                                           QStringLiteral("“box.example” doesn’t resolve from this computer"),
                                           std::nullopt}));
}

TEST(RemoteReachability, RunningBoxRows)
{
    const HostIngressFacts two = runningWith({rule("203.0.113.7/32"), rule("192.0.2.0/24")});

    const RemoteDiagnosis notPermitted = diagnoseBox(SSHFailureSignature::timedOut, aws(two));
    EXPECT_EQ(notPermitted.cause, Cause::addressNotPermitted);
    EXPECT_EQ(notPermitted.sentence, QStringLiteral("The box is running, but port 22 only allows 203.0.113.7 and "
                                                    "192.0.2.0/24 and this computer is now on 198.51.100.9."));
    EXPECT_EQ(notPermitted.clause, QStringLiteral("port 22 on the box only allows 203.0.113.7 and 192.0.2.0/24 and "
                                                  "this computer is now on 198.51.100.9"));
    ASSERT_TRUE(notPermitted.repair);
    EXPECT_EQ(*notPermitted.repair, (IngressRepairPlan{QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"),
                                                       {rule("203.0.113.7/32")}, kLabel}));

    // R4: the address is already allowed.
    const RemoteDiagnosis allowed = diagnoseBox(SSHFailureSignature::timedOut, aws(two), QStringLiteral("192.0.2.77"));
    EXPECT_EQ(allowed, (RemoteDiagnosis{Cause::unknown,
                                        QStringLiteral("The box is running and port 22 already allows this computer "
                                                       "(192.0.2.77), so something else is blocking it — the network "
                                                       "in between, or sshd on the box."),
                                        QStringLiteral("the box is running and already allows this computer, so "
                                                       "something else is blocking port 22"),
                                        std::nullopt}));

    // R2 for sources no address compares against, whatever the address; R1 wins over it.
    const HostIngressFacts opaque = runningWith({}, {QStringLiteral("sg-1")}, true);
    // The three addresses are the usual one, one from another range, and none at all. The last
    // shows that this row is also checked before the one for a missing address.
    for (const std::optional<QString>& address : {std::optional<QString>(QStringLiteral("198.51.100.9")),
                                                  std::optional<QString>(QStringLiteral("192.0.2.77")),
                                                  std::optional<QString>()}) {
        const RemoteDiagnosis unreadable = diagnoseBox(SSHFailureSignature::timedOut, aws(opaque), address);
        EXPECT_EQ(unreadable.cause, Cause::unknown);
        EXPECT_EQ(unreadable.clause,
                  QStringLiteral("the box is running and Quillmar couldn’t read its port 22 allow-list"));
        // The hidden sources might already admit this computer, so no change to the rules is
        // proposed.
        EXPECT_FALSE(unreadable.repair);
    }
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::timedOut, aws(opaque)).sentence,
              QStringLiteral("The box is running, and its port 22 rules include sources Quillmar can’t compare an "
                             "address against — so it can’t tell whether this computer (now on 198.51.100.9) is "
                             "allowed."));
    // The flag is not set here. An IPv6 range can't be compared with an IPv4 address, which alone
    // is enough to make the allow-list unreadable.
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::unknown, aws(runningWith({rule("2001:db8::/32")}))).clause,
              QStringLiteral("the box is running and Quillmar couldn’t read its port 22 allow-list"));
    // A refusal is an answer from the network path to the box, so what the rules say no longer
    // matters and the unreadable sources are not mentioned.
    const RemoteDiagnosis listening = diagnoseBox(SSHFailureSignature::connectionRefused, aws(opaque));
    EXPECT_EQ(listening, (RemoteDiagnosis{Cause::nothingListening,
                                          QStringLiteral("The box is running and the connection to port 22 was "
                                                         "refused — sshd isn’t listening on it."),
                                          QStringLiteral("the box is running but nothing is listening on port 22"),
                                          std::nullopt}));

    // R3: no address to compare.
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::timedOut, aws(runningWith({})), std::nullopt).sentence,
              QStringLiteral("The box is running, and port 22 allows nothing — but Quillmar couldn’t work out this "
                             "computer’s own public address to compare."));
}

TEST(RemoteReachability, NotPermittedWithAndWithoutARepair)
{
    // An empty allow-list has its own wording, because “only allows” would have nothing to list.
    const RemoteDiagnosis repairable = diagnoseBox(SSHFailureSignature::timedOut, aws(runningWith({})));
    EXPECT_EQ(repairable.sentence, QStringLiteral("The box is running, but nothing is allowed to reach port 22 and "
                                                  "this computer is on 198.51.100.9."));
    ASSERT_TRUE(repairable.repair);
    const QString fix = QStringLiteral("Quillmar can’t change that rule for you — add 198.51.100.9/32 to port 22 on "
                                       "sg-1 at your provider, then try again.");
    EXPECT_EQ(repairable.manualFix(), fix);
    // Only the sentence grows, by one space and the advice. The clause and the plan must come
    // through unchanged.
    const RemoteDiagnosis asking = repairable.askingTheUserToFixIt();
    EXPECT_EQ(asking.sentence, repairable.sentence + u' ' + fix);
    EXPECT_EQ(asking.clause, repairable.clause);
    EXPECT_EQ(asking.repair, repairable.repair);

    // The diagnosis itself doesn't depend on a plan: with two candidate groups the cause is still
    // addressNotPermitted. Without a plan there is no group to name, so manualFix has no value and
    // askingTheUserToFixIt returns an equal diagnosis.
    const RemoteDiagnosis twoGroups = diagnoseBox(
        SSHFailureSignature::timedOut, aws(runningWith({}, {QStringLiteral("sg-1"), QStringLiteral("sg-2")})));
    EXPECT_EQ(twoGroups.cause, Cause::addressNotPermitted);
    EXPECT_FALSE(twoGroups.repair);
    EXPECT_FALSE(twoGroups.manualFix());
    EXPECT_EQ(twoGroups.askingTheUserToFixIt(), twoGroups);
}

TEST(RemoteReachability, BoxStateAndEvidenceRows)
{
    // The refused connection is used on purpose: with a running box it would mean that nothing is
    // listening, but the provider's state is looked at before the signature's row.
    HostIngressFacts stopped = runningWith({});
    stopped.state = HostIngressFacts::RunState::notRunning(QStringLiteral("stopped"));
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::connectionRefused, aws(stopped)),
              (RemoteDiagnosis{Cause::boxNotRunning,
                               QStringLiteral("The box isn’t running — AWS reports instance i-0abc as stopped."),
                               QStringLiteral("the box isn’t running (AWS says stopped)"), std::nullopt}));
    stopped.identification = HostIngressFacts::Identification::byAddress(QStringLiteral("203.0.113.50"));
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::timedOut, aws(stopped)).sentence,
              QStringLiteral("The box isn’t running — AWS reports the instance at 203.0.113.50 as stopped."));

    // A provider that doesn't know the instance ID settles the matter, so the cause is
    // boxNotRunning. The detail text from notFound is placed in the sentence as it stands.
    HostIngressFacts gone = runningWith({});
    gone.state = HostIngressFacts::RunState::notFound(QStringLiteral("AWS has no instance i-0abc"));
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::timedOut, aws(gone)),
              (RemoteDiagnosis{Cause::boxNotRunning, QStringLiteral("The box is gone — AWS has no instance i-0abc."),
                               QStringLiteral("the box no longer exists at AWS"), std::nullopt}));
    // A miss by address proves much less than a miss by ID: the box may exist without being found
    // under that address. The cause therefore drops to unknown, and the sentence leaves open
    // whether the box is down or blocked.
    gone.identification = HostIngressFacts::Identification::byAddress(QStringLiteral("203.0.113.50"));
    gone.state = HostIngressFacts::RunState::notFound(QStringLiteral("AWS has no instance at 203.0.113.50"));
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::unknown, aws(gone)),
              (RemoteDiagnosis{Cause::unknown,
                               QStringLiteral("The box at 203.0.113.50 didn’t answer on port 22, and AWS has no "
                                              "instance at 203.0.113.50, so Quillmar can’t say whether it’s down or "
                                              "blocked."),
                               QStringLiteral("the box didn’t answer on port 22 and Quillmar couldn’t identify it at "
                                              "AWS"),
                               std::nullopt}));

    // Row 8 before row 11: a refused connection needs no provider to explain it.
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::connectionRefused, ProviderEvidence::noCredential(QStringLiteral("AWS"))),
              (RemoteDiagnosis{Cause::nothingListening,
                               QStringLiteral("The connection to port 22 on 203.0.113.50 was refused — the box is "
                                              "reachable but sshd isn’t listening on it."),
                               QStringLiteral("port 22 on the box refused the connection"), std::nullopt}));

    // Both texts are compared in full, since the cause and the missing repair are the same in all
    // these cases.
    struct Case {
        ProviderEvidence evidence;
        std::optional<QString> address;
        QString sentence;
        QString clause;
    };
    const Case cases[] = {
        {ProviderEvidence::noCredential(QStringLiteral("Hetzner")), QStringLiteral("198.51.100.9"),
         QStringLiteral("The box at 203.0.113.50 didn’t answer on port 22. Quillmar has no Hetzner credentials for "
                        "it, so it can’t say why — check the box is running and that its firewall allows this "
                        "computer (now on 198.51.100.9) on port 22."),
         QStringLiteral("the box didn’t answer on port 22 and Quillmar can’t ask its provider why")},
        {ProviderEvidence::noCredential(std::nullopt), std::nullopt,
         QStringLiteral("The box at 203.0.113.50 didn’t answer on port 22. Quillmar has no credentials for that "
                        "provider for it, so it can’t say why — check the box is running and that its firewall "
                        "allows this computer’s current address on port 22."),
         QStringLiteral("the box didn’t answer on port 22 and Quillmar can’t ask its provider why")},
        {ProviderEvidence::cannotInspect(QStringLiteral("Hetzner")), std::nullopt,
         QStringLiteral("The box at 203.0.113.50 didn’t answer on port 22. Quillmar can’t read Hetzner firewall "
                        "rules, so it can’t say why — check the box is running and that its firewall allows this "
                        "computer’s current address on port 22."),
         QStringLiteral("the box didn’t answer on port 22 and Quillmar can’t read Hetzner firewall rules")},
        {ProviderEvidence::askFailed(QStringLiteral("AWS"), QStringLiteral("AWS rejected the\r\nkey")),
         QStringLiteral("198.51.100.9"),
         QStringLiteral("The box at 203.0.113.50 didn’t answer on port 22. AWS wouldn’t say why (AWS rejected "
                        "thekey) — check the box is running and that its firewall allows this computer (now on "
                        "198.51.100.9) on port 22."),
         QStringLiteral("the box didn’t answer on port 22 and AWS wouldn’t say why")},
    };
    for (const Case& entry : cases) {
        const RemoteDiagnosis diagnosis = diagnoseBox(SSHFailureSignature::timedOut, entry.evidence, entry.address);
        // None of these kinds of evidence carries rules or groups, so there can be no repair plan.
        EXPECT_EQ(diagnosis, (RemoteDiagnosis{Cause::unknown, entry.sentence, entry.clause, std::nullopt}));
    }
}

TEST(IngressRepairPlan, Announcement)
{
    // With nothing to revoke, the sentence must end after the allowed address and not mention
    // removal.
    IngressRepairPlan plan{QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"), {}, kLabel};
    EXPECT_EQ(plan.announcement(u"198.51.100.9"),
              QStringLiteral("Updated your firewall rule: port 22 now allows 198.51.100.9."));
    // The removed ranges are joined as in spokenList, and a /32 loses its prefix while the /24
    // keeps it.
    plan.revoke = {rule("203.0.113.7/32"), rule("192.0.2.0/24"), rule("192.0.2.9/32")};
    EXPECT_EQ(plan.announcement(u"198.51.100.9"),
              QStringLiteral("Updated your firewall rule: port 22 now allows 198.51.100.9, removed 203.0.113.7, "
                             "192.0.2.0/24 and 192.0.2.9."));
}

// Each entry names one member and changes only that one, so a comparison that overlooks a member
// shows up under its name. A member added to one of these records needs an entry here as well.
TEST(ReachabilityRecords, EveryMemberCounts)
{
    using quillmar::tests::checkFieldChanges;
    // The starting rule needs a note, because clearing an empty one would leave the record equal
    // to itself.
    checkFieldChanges<SSHIngressRule>(rule("203.0.113.7/32", kLabel), {
        {"groupID", [](SSHIngressRule& r) { r.groupID += u'x'; }},
        {"cidr", [](SSHIngressRule& r) { r.cidr = QStringLiteral("203.0.113.8/32"); }},
        {"note", [](SSHIngressRule& r) { r.note.clear(); }},
    });
    // The identification changes from an instance ID to an address but keeps the text “i-0abc”, so
    // only the kind differs. Comparing the text alone would miss it.
    checkFieldChanges<HostIngressFacts>(runningWith({rule("203.0.113.7/32")}), {
        {"state", [](HostIngressFacts& f) { f.state = HostIngressFacts::RunState::notRunning(QStringLiteral("x")); }},
        {"identification",
         [](HostIngressFacts& f) { f.identification = HostIngressFacts::Identification::byAddress(QStringLiteral("i-0abc")); }},
        {"groupIDs", [](HostIngressFacts& f) { f.groupIDs.append(QStringLiteral("sg-2")); }},
        {"sshRules", [](HostIngressFacts& f) { f.sshRules.clear(); }},
        {"opaqueSSHSources", [](HostIngressFacts& f) { f.opaqueSSHSources = true; }},
    });
    // Both the revoke list and the note are filled, so that clearing them is a real change. The
    // same plan then serves as the repair in the diagnosis below.
    const IngressRepairPlan plan{QStringLiteral("sg-1"), QStringLiteral("198.51.100.9/32"), {rule("203.0.113.7/32")},
                                 kLabel};
    checkFieldChanges<IngressRepairPlan>(plan, {
        {"groupID", [](IngressRepairPlan& p) { p.groupID += u'x'; }},
        {"allow", [](IngressRepairPlan& p) { p.allow = QStringLiteral("198.51.100.8/32"); }},
        {"revoke", [](IngressRepairPlan& p) { p.revoke.clear(); }},
        {"note", [](IngressRepairPlan& p) { p.note.clear(); }},
    });
    checkFieldChanges<RemoteDiagnosis>(RemoteDiagnosis{Cause::addressNotPermitted, QStringLiteral("s"),
                                                       QStringLiteral("c"), plan},
                                       {
                                           {"cause", [](RemoteDiagnosis& d) { d.cause = Cause::unknown; }},
                                           {"sentence", [](RemoteDiagnosis& d) { d.sentence += u'x'; }},
                                           {"clause", [](RemoteDiagnosis& d) { d.clause += u'x'; }},
                                           {"repair", [](RemoteDiagnosis& d) { d.repair.reset(); }},
                                       });
    // The facts are changed although this evidence was made by askFailed and not from facts, so
    // equality has to look at them whatever the kind.
    checkFieldChanges<ProviderEvidence>(ProviderEvidence::askFailed(QStringLiteral("AWS"), QStringLiteral("d")), {
        {"kind", [](ProviderEvidence& e) { e.kind = ProviderEvidence::Kind::cannotInspect; }},
        {"provider", [](ProviderEvidence& e) { e.provider.reset(); }},
        {"detail", [](ProviderEvidence& e) { e.detail += u'x'; }},
        {"facts", [](ProviderEvidence& e) { e.facts.opaqueSSHSources = true; }},
    });
}

TEST(RemoteReachability, EverySentenceNamesTheHostsOwnPort)
{
    // These signatures and kinds of evidence lead to sentences that mention the port, so a 22
    // written into any of those texts would be caught.
    const struct {
        SSHFailureSignature signature;
        ProviderEvidence evidence;
    } cases[] = {
        {SSHFailureSignature::connectionRefused, ProviderEvidence::noCredential(std::nullopt)},
        {SSHFailureSignature::authRefused, ProviderEvidence::noCredential(std::nullopt)},
        {SSHFailureSignature::hostKeyChanged, ProviderEvidence::noCredential(std::nullopt)},
        {SSHFailureSignature::timedOut, ProviderEvidence::noCredential(QStringLiteral("AWS"))},
        {SSHFailureSignature::timedOut, ProviderEvidence::cannotInspect(QStringLiteral("AWS"))},
        {SSHFailureSignature::connectionRefused, aws(runningWith({rule("203.0.113.7/32")}))},
        {SSHFailureSignature::timedOut, aws(runningWith({rule("203.0.113.7/32")}))},
    };
    for (const auto& c : cases) {
        // 53509 is far from the default, and “port 53509” can't match the search for “port 22” by
        // accident.
        const RemoteDiagnosis diagnosis = diagnoseBox(c.signature, c.evidence, QStringLiteral("198.51.100.9"), 53509);
        // Adds the sentence to each failure message, since the cases have no names of their own.
        SCOPED_TRACE(diagnosis.sentence.toStdString());
        EXPECT_TRUE(diagnosis.sentence.contains(u"port 53509"));
        EXPECT_FALSE(diagnosis.sentence.contains(u"port 22"));
        // The clause is checked only for the wrong port, because some clauses, such as the one for
        // a refused key, name no port at all.
        EXPECT_FALSE(diagnosis.clause.contains(u"port 22"));
    }
    // The whole text is compared once with the other port. The address is left out too, which
    // shows that this row doesn't need it.
    EXPECT_EQ(diagnoseBox(SSHFailureSignature::connectionRefused, ProviderEvidence::noCredential(std::nullopt),
                          std::nullopt, 53509),
              (RemoteDiagnosis{Cause::nothingListening,
                               QStringLiteral("The connection to port 53509 on 203.0.113.50 was refused — the box is "
                                              "reachable but sshd isn’t listening on it."),
                               QStringLiteral("port 53509 on the box refused the connection"), std::nullopt}));
}

TEST(RemoteReachability, AChangedHostKeyNamesTheKeyTrustedAndTheKeySent)
{
    // A SHA-256 digest has 32 bytes, which makes 43 base64 characters without padding. Both values
    // have that length, and the second ends in “/” to show that the non-alphanumeric base64
    // characters are accepted.
    const QString trusted = u"SHA256:" + QString(43, u'a');
    const QString sent = u"SHA256:" + QString(42, u'B') + u'/';
    // The sentence is split around the place where the keys go, so each case below states only its
    // bracketed part.
    const QString start = QStringLiteral("The box at 192.0.2.1 answered on port 2222 with a different SSH host key than the one "
                                         "this computer trusts");
    const QString end = QStringLiteral(". If the machine was rebuilt, remove its line from ~/.ssh/known_hosts and connect it again.");
    // Each fingerprint may be missing on its own, and with neither the brackets disappear as well.
    // The last case has a value that is too short and broken by a newline, and one of another hash
    // type; both are treated as missing.
    const struct {
        std::optional<QString> expected;
        std::optional<QString> came;
        QString keys;
    } cases[] = {
        {trusted, sent, u" (it trusts " + trusted + u", the box sent " + sent + u')'},
        {trusted, std::nullopt, u" (it trusts " + trusted + u')'},
        {std::nullopt, sent, u" (the box sent " + sent + u')'},
        {std::nullopt, std::nullopt, {}},
        // What is not a fingerprint is not quoted.
        {QStringLiteral("SHA256:short\nline"), QStringLiteral("MD5:aa:bb"), {}},
    };
    for (const auto& c : cases) {
        const RemoteDiagnosis diagnosis = RemoteReachability::hostKeyChanged(QStringLiteral("192.0.2.1"), 2222, c.expected, c.came);
        EXPECT_EQ(diagnosis.sentence, start + c.keys + end);
        EXPECT_EQ(diagnosis.cause, Cause::authenticationRefused);
    }

    // ssh's own words on a changed key, and its debug line on the key presented.
    const QString warning = u"@@@@@@@\nWARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\nThe fingerprint for the ED25519 key "
                            u"sent by the remote host is\n" + sent + u".\nPlease contact your system administrator.";
    // In ssh's warning a full stop follows the fingerprint directly. It must not be taken as part
    // of the key.
    EXPECT_EQ(RemoteReachability::sentHostKey(warning), sent);
    // Other ssh output has no fingerprint, and the result is then no value.
    EXPECT_FALSE(RemoteReachability::sentHostKey(u"Permission denied (publickey)."));
    // ssh ends its log lines with CR LF.
    const QString debug = u"debug1: kex: algorithm\r\ndebug1: Server host key: ssh-ed25519 " + trusted + u"\r\ndebug1: load_hostkeys\r\n";
    // The line ends in CR LF, so the carriage return right after the key has to be left out for
    // the values to match.
    EXPECT_EQ(RemoteReachability::serverHostKey(debug), trusted);
    // The debug text counts only at the start of a line. Here it stands after other words, so a
    // message that merely quotes it gives no key.
    const QString quoted = u"the remote said: debug1: Server host key: ssh-ed25519 " + trusted;
    EXPECT_FALSE(RemoteReachability::serverHostKey(quoted));
}

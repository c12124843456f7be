// The runtime's owner of worker images on runtime hosts: the provisioner it builds for a host
// and the readiness it answers, against a fake ssh.

#include "QuillmarCompanion/Runtime/Hub/RemoteImageProvisioning.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <memory>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

QCoro::Task<process::CommandResult> fakeImageSsh(std::shared_ptr<QStringList> calls, QString executable,
                                                 QStringList arguments)
{
    calls->append(executable + u' ' + arguments.join(u' '));
    if (arguments.contains(QStringLiteral("ubuntu@down")))
        co_return process::CommandResult{QString(), QStringLiteral("ssh: connect to host down: No route"), 255, false, false};
    co_return process::CommandResult{QStringLiteral("quillmar-image=present\nquillmar-stamp=v1\n"), QString(), 0, false, false};
}

TEST(RemoteImageProvisioning, EveryHostSharesTheOneCoordinatorAndAsksOverSsh)
{
    auto calls = std::make_shared<QStringList>();
    RemoteImageProvisioning owner(process::CommandRunner(
        [calls](QString executable, QStringList arguments, double, async::CancellationToken) {
            return fakeImageSsh(calls, std::move(executable), std::move(arguments));
        }));
    const RemoteHost up{QStringLiteral("up"), 22, QStringLiteral("ubuntu"), QStringLiteral("/k")};
    const RemoteHost down{QStringLiteral("down"), 22, QStringLiteral("ubuntu"), QStringLiteral("/k")};

    const remote::RemoteImageProvisioner made = owner.provisioner(up);
    EXPECT_EQ(made.coordinator, owner.coordinator());
    EXPECT_EQ(owner.provisioner(down).coordinator, owner.coordinator());
    EXPECT_EQ((QStringList{made.sshPath, made.scpPath, made.tarPath}),
              (QStringList{QStringLiteral("/usr/bin/ssh"), QStringLiteral("/usr/bin/scp"), QStringLiteral("/usr/bin/tar")}));
    EXPECT_EQ(made.buildTimeout, 3600);

    const RemoteImageBuildRequest request{QStringLiteral("quillmar/agent:base"), QStringLiteral("Dockerfile"), {},
                                          RemoteImageFreshness::contentVersion(QStringLiteral("v1"))};
    EXPECT_EQ(quillmar::tests::runTask(owner.readiness(up, request)), RemoteImageReadiness::current);
    EXPECT_EQ(quillmar::tests::runTask(owner.readiness(down, request)), RemoteImageReadiness::unknown);
    ASSERT_EQ(calls->size(), 2);
    EXPECT_TRUE(calls->first().startsWith(QStringLiteral("/usr/bin/ssh -i /k -p 22 -o BatchMode=yes")));
}

} // namespace

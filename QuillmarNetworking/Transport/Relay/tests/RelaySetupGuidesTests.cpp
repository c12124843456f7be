/*
 * Checks the relay setup guides first for their shape and then for their wording. The first test
 * walks the full list in order, comparing ids, step numbers and the presence of commands, and then
 * holds the lookup by id against that same list. The second fetches the guides through the lookup
 * and compares chosen texts character by character. The expected ids, step counts and command
 * positions are parallel lists, so adding or moving a guide means changing the same index in each
 * of them.
 */
#include "QuillmarNetworking/Transport/Relay/RelaySetupGuides.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::relay;
using namespace Qt::StringLiterals;

TEST(RelaySetupGuides, FourGuidesInOrderEachWithItsNumberedSteps)
{
    const QList<RelaySetupGuide>& guides = RelaySetupGuides::all();
    // Fatal on a mismatch, because the loop below indexes the four-entry lists with the position
    // of each guide.
    ASSERT_EQ(guides.size(), 4);
    const QStringList ids{u"cloudflare"_s, u"vps"_s, u"aws"_s, u"kubernetes"_s};
    const QList<int> stepCounts{5, 9, 4, 4};
    // Holds step ids, which count from 1, and not list positions. In the last entry steps 1 and 3
    // have a command while 2 and 4 are text only; in the second, just the ninth step has none.
    const QList<QList<int>> withCommand{{1, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2}, {1, 3}};
    for (qsizetype g = 0; g < guides.size(); ++g) {
        const RelaySetupGuide& guide = guides.at(g);
        SCOPED_TRACE(guide.id.toStdString());
        EXPECT_EQ(guide.id, ids.at(g));
        // value(0) gives an empty default when there are no caveats, where at(0) would run out of
        // range.
        EXPECT_EQ(guide.caveats.value(0), RelaySetupGuides::noPushWakes());
        ASSERT_EQ(guide.steps.size(), stepCounts.at(g));
        for (qsizetype i = 0; i < guide.steps.size(); ++i) {
            const RelaySetupGuide::Step& step = guide.steps.at(i);
            // Ids follow the position without gaps: the step at index 0 is number 1.
            EXPECT_EQ(step.id, i + 1);
            EXPECT_EQ(step.command.has_value(), withCommand.at(g).contains(step.id)) << step.id;
            // A step without a command holds no value at all, so an empty string is not accepted
            // as a way of saying "none".
            if (step.command) {
                EXPECT_FALSE(step.command->isEmpty());
            }
        }
    }
    EXPECT_EQ(RelaySetupGuides::guide(u"vps"_s), guides.at(1));
    // Ids are matched with their case, so the upper-case spelling finds nothing, just like an
    // unknown id.
    EXPECT_EQ(RelaySetupGuides::guide(u"VPS"_s), std::nullopt);
    EXPECT_EQ(RelaySetupGuides::guide(u"openshift"_s), std::nullopt);
    EXPECT_EQ(RelaySetupGuides::tips().size(), 4);
}

TEST(RelaySetupGuides, TextsKeepTheirTypographyAndPlaceholders)
{
    // The lookup returns an optional that is dereferenced unchecked here and below, so these four
    // ids have to exist.
    const RelaySetupGuide cloudflare = *RelaySetupGuides::guide(u"cloudflare"_s);
    const RelaySetupGuide vps = *RelaySetupGuides::guide(u"vps"_s);
    const RelaySetupGuide aws = *RelaySetupGuides::guide(u"aws"_s);
    const RelaySetupGuide kubernetes = *RelaySetupGuides::guide(u"kubernetes"_s);

    // The range is written with an en dash; a plain hyphen would not compare equal.
    EXPECT_EQ(vps.cost, u"Roughly €4–6 a month for the smallest instance"_s);
    EXPECT_EQ(aws.cost, u"Fargate + ALB is roughly $30–40 a month before traffic"_s);
    // The angle brackets are literal text that the reader replaces with their own account name.
    EXPECT_EQ(cloudflare.resultURL, u"wss://quillmar-relay.<your-account>.workers.dev"_s);
    EXPECT_EQ(cloudflare.steps.at(3).text,
              u"Wrangler prints the deployed address. It looks like quillmar-relay.<your-account>.workers.dev — the relay "
              u"URL is that host with wss://."_s);
    // Only the first 17 characters are compared, which leaves the rest of the caveat free to
    // change.
    EXPECT_EQ(cloudflare.caveats.at(2).left(17), u"A workers.dev add"_s);
    EXPECT_EQ(cloudflare.prerequisites.at(1), u"Node 20 or newer, on the computer you run Quillmar from."_s);
    // The optional command is compared as it is, so a missing one fails the check without being
    // dereferenced.
    EXPECT_EQ(vps.steps.at(0).command, u"curl -fsSL https://get.docker.com | sh"_s);
    EXPECT_EQ(vps.steps.at(3).command, u"curl http://127.0.0.1:8080/health   # -> ok"_s);
    // One command may span several lines; its line breaks and the four-space indent are part of
    // the text.
    EXPECT_EQ(vps.steps.at(5).command, u"relay.example.com {\n    reverse_proxy 127.0.0.1:8080\n}"_s);
    EXPECT_EQ(vps.steps.at(8).text,
              u"Paste wss://relay.example.com into the Relay URL field here and on your phone, then Test connection on both."_s);
    EXPECT_TRUE(vps.caveats.at(1).contains(u"a phone and a computer on different replicas"_s));
    // The padding before the equals signs counts, and the dots after "vpc-" are a single ellipsis
    // character.
    EXPECT_EQ(aws.steps.at(0).command,
              u"module \"relay\" {\n"
              u"  source              = \"./deploy/terraform/aws\"\n"
              u"  name                = \"quillmar-relay\"\n"
              u"  container_image     = \"<account>.dkr.ecr.<region>.amazonaws.com/quillmar-relay:1.0.0\"\n"
              u"  acm_certificate_arn = \"arn:aws:acm:<region>:<account>:certificate/<id>\"\n"
              u"  vpc_id              = \"vpc-…\"\n"
              u"  public_subnet_ids   = [\"subnet-a\", \"subnet-b\"]\n"
              u"  private_subnet_ids  = [\"subnet-c\", \"subnet-d\"]\n"
              u"  queue_backend       = \"dynamo\"\n"
              u"}"_s);
    EXPECT_EQ(aws.caveats.at(1),
              u"queue_backend = \"dynamo\" is the simpler of the two: a single TTL-native table and no second service. "
              u"The default, \"nats\", runs NATS as its own Fargate service."_s);
    // The escapes yield a backslash followed by a line break, which a shell reads as one continued
    // command.
    EXPECT_EQ(kubernetes.steps.at(0).command,
              u"helm install quillmar-relay ./deploy/helm/quillmar-relay \\\n  -n quillmar --create-namespace"_s);
    EXPECT_EQ(kubernetes.steps.at(2).command, u"curl https://relay.example.com/health   # -> ok"_s);
    EXPECT_EQ(RelaySetupGuides::tips().at(0),
              u"Paste the BASE address only — wss://relay.example.com. Quillmar appends its own path; a URL with "
              u"/agents/… in it will still work, but the extra path is ignored."_s);
    EXPECT_EQ(RelaySetupGuides::tips().at(3),
              u"Paste the same URL on BOTH this computer and the phone. They dial the relay independently."_s);
    // Just the opening is fixed, including the dash and the space after it.
    EXPECT_TRUE(RelaySetupGuides::intro().startsWith(u"Quillmar ships with a managed relay already configured — "_s));
}

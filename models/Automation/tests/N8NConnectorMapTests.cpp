/*
 * Checks how n8n node type names turn into what a workflow needs: nothing, an API key, an OAuth
 * sign-in or an unsupported service. The tests go from one node's requirement, through the merged
 * list for a whole workflow, to the credentials that a set of held variable names can fill. They
 * share no changing state, so they can run in any order.
 */
#include "models/Automation/N8NConnectorMap.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::N8NConnectorMap;
using namespace Qt::StringLiterals;

namespace {

Requirement key(const char* id) { return {Requirement::Key{QString::fromUtf8(id)}}; }
Requirement oauth(const char* service) { return {Requirement::OAuth{QString::fromUtf8(service)}}; }
Requirement unsupported(const char* service) { return {Requirement::Unsupported{QString::fromUtf8(service)}}; }
const Requirement nothing{Requirement::None{}};

QStringList types(const QList<CredentialBinding>& bindings)
{
    QStringList out;
    for (const CredentialBinding& b : bindings)
        out.append(b.type);
    return out;
}

} // namespace

TEST(N8NConnectorMap, WhatEachNodeTypeRequires)
{
    struct Case {
        const char* nodeType;
        Requirement expected;
    };
    // Only the last non-empty part between dots counts, so a trailing dot still finds `gmail`,
    // while `...` has no such part and is reported whole. Lookup is case-sensitive: `Slack` misses
    // where `slack` hits. A name that misses becomes a label with a space before each later
    // capital, as in `awsS3` to `Aws S3`; upper-casing a leading `ß` gives two letters, hence
    // `SStraße`.
    for (const Case& c : {
             Case{"n8n-nodes-base.slack", oauth("Slack")},
             Case{"@n8n/n8n-nodes-langchain.lmChatOpenAi", key("openai")},
             Case{"n8n-nodes-base.webhook", nothing},
             Case{"twilio", key("twilio")},
             Case{"", unsupported("")},
             Case{"...", unsupported("...")},
             Case{"n8n-nodes-base.gmail.", oauth("Google")},
             Case{"n8n-nodes-base.Slack", unsupported("Slack")},
             Case{"n8n-nodes-base.openai", unsupported("Openai")},
             Case{"n8n-nodes-base.embeddingsCohere", key("openrouter")},
             Case{"n8n-nodes-community.microsoftSql", unsupported("Microsoft Sql")},
             Case{"awsS3", unsupported("Aws S3")},
             Case{"n8nTest", unsupported("N8n Test")},
             Case{"AWSLambda", unsupported("A W S Lambda")},
             Case{"straße", unsupported("Straße")},
             Case{"ßtraße", unsupported("SStraße")},
         }) {
        SCOPED_TRACE(c.nodeType);
        EXPECT_EQ(requirement(QString::fromUtf8(c.nodeType)), c.expected);
    }
}

TEST(N8NConnectorMap, AWorkflowsRequirementsAreDistinctAndInOrder)
{
    EXPECT_EQ(requirements({u"n8n-nodes-base.gmail"_s, u"n8n-nodes-base.googleSheets"_s, u"n8n-nodes-base.webhook"_s}),
              QList<Requirement>{oauth("Google")});
    // Duplicates are judged by the requirement, not the node type: both names end as the label `My
    // Node`.
    EXPECT_EQ(requirements({u"x.myNode"_s, u"y.MyNode"_s}), QList<Requirement>{unsupported("My Node")});
    EXPECT_EQ(requirements({u"openAi"_s, u"slack"_s, u"lmChatOpenAi"_s, u"lmChatAnthropic"_s}),
              (QList<Requirement>{key("openai"), oauth("Slack"), key("anthropic")}));
    EXPECT_TRUE(needsOnlyKeys({}));
    EXPECT_TRUE(needsOnlyKeys({key("openai"), key("groq")}));
    EXPECT_FALSE(needsOnlyKeys({key("openai"), oauth("Google")}));
    EXPECT_FALSE(needsOnlyKeys({unsupported("X")}));
}

TEST(N8NConnectorMap, CredentialsBindOnlyFromHeldVariables)
{
    const QStringList nodes{u"a.lmChatOpenAi"_s, u"a.openAi"_s, u"b.twilio"_s, u"c.embeddingsCohere"_s, u"d.postgres"_s};
    EXPECT_EQ(types(credentials(nodes, {u"OPENAI_API_KEY"_s})), QStringList{u"openAiApi"_s});
    // One of Twilio's two variables is not enough; no partly filled binding is made.
    EXPECT_EQ(types(credentials(nodes, {u"OPENAI_API_KEY"_s, u"TWILIO_ACCOUNT_SID"_s})), QStringList{u"openAiApi"_s});
    const QList<CredentialBinding> both =
        credentials(nodes, {u"TWILIO_ACCOUNT_SID"_s, u"TWILIO_AUTH_TOKEN"_s, u"OPENAI_API_KEY"_s});
    // The order follows the nodes, not the held variables, which list Twilio first.
    EXPECT_EQ(types(both), (QStringList{u"openAiApi"_s, u"twilioApi"_s}));
    EXPECT_EQ(both.at(1).fields,
              (QMap<QString, QString>{{u"accountSid"_s, u"TWILIO_ACCOUNT_SID"_s}, {u"authToken"_s, u"TWILIO_AUTH_TOKEN"_s}}));
    EXPECT_TRUE(credentials(nodes, {}).isEmpty());
    // This node does require a key, `openrouter`, yet has no credential to bind.
    EXPECT_EQ(credential(u"c.embeddingsCohere"_s), std::nullopt);
    EXPECT_EQ(credential(u"d.postgres"_s)->fields.size(), 4);
}

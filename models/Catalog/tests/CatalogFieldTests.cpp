// Every member of the catalog records counts for equality, hashing and the JSON form.

#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/Integration.h"
#include "models/Catalog/MCPServer.h"
#include "models/Catalog/ModelInfo.h"
#include "models/Catalog/ModelRoute.h"
#include "models/Catalog/WorkerRecipe.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

TEST(CatalogFields, Integration)
{
    Integration sample;
    sample.id = q("stripe");
    sample.name = q("Stripe");
    sample.category = IntegrationCategory::payments;
    sample.blurb = q("Payments");
    sample.fields = {IntegrationField{q("STRIPE_KEY"), q("Key"), q("sk_..."), true, false}};
    sample.helpURL = q("https://example.com/keys");
    checkFieldChanges<Integration>(sample, {
        {"id", [](Integration& i) { i.id = q("paddle"); }},
        {"name", [](Integration& i) { i.name = q("Paddle"); }},
        {"category", [](Integration& i) { i.category = IntegrationCategory::auth; }},
        {"blurb", [](Integration& i) { i.blurb = q("Billing"); }},
        {"a field's secrecy", [](Integration& i) { i.fields[0].secret = false; }},
        {"a field's optionality", [](Integration& i) { i.fields[0].optional = true; }},
        {"another field", [](Integration& i) { i.fields.append(IntegrationField{q("STRIPE_ID"), q("Id"), q(""), false, true}); }},
        {"helpURL", [](Integration& i) { i.helpURL = q("https://example.com/help"); }},
        {"auth", [](Integration& i) { i.auth = IntegrationAuth::oauth; }},
        {"oauth", [](Integration& i) {
             i.oauth = OAuthProviderInfo{q("https://issuer.example"), std::nullopt, std::nullopt, {q("read")}, q("client"), std::nullopt};
         }},
    });
}

TEST(CatalogFields, MCPServer)
{
    MCPServer sample;
    sample.id = q("files");
    sample.name = q("Files");
    sample.blurb = q("Reads files");
    checkFieldChanges<MCPServer>(sample, {
        {"id", [](MCPServer& s) { s.id = q("git"); }},
        {"name", [](MCPServer& s) { s.name = q("Git"); }},
        {"blurb", [](MCPServer& s) { s.blurb = q("Reads history"); }},
        {"symbol", [](MCPServer& s) { s.symbol = q("folder"); }},
        {"command", [](MCPServer& s) { s.command = q("uvx"); }},
        {"args", [](MCPServer& s) { s.args = {q("-y"), q("server-files")}; }},
        {"env", [](MCPServer& s) { s.env = {{q("ROOT"), q("/tmp")}}; }},
        {"requiredCredentials", [](MCPServer& s) { s.requiredCredentials = {q("TOKEN")}; }},
        {"appendWorkdir", [](MCPServer& s) { s.appendWorkdir = true; }},
        {"appendEnvArg", [](MCPServer& s) { s.appendEnvArg = q("ROOT"); }},
        {"url", [](MCPServer& s) { s.url = q("https://mcp.example"); }},
        {"transport", [](MCPServer& s) { s.transport = q("sse"); }},
        {"headers", [](MCPServer& s) { s.headers = {{q("X-Key"), q("1")}}; }},
        {"originEnvVar", [](MCPServer& s) { s.originEnvVar = q("ORIGIN"); }},
        {"gated", [](MCPServer& s) { s.gated = true; }},
        {"hostOnly", [](MCPServer& s) { s.hostOnly = true; }},
    });
}

TEST(CatalogFields, WorkerRecipe)
{
    WorkerRecipe sample;
    sample.id = q("web");
    sample.section = RecipeSection::web;
    sample.role = q("Web builder");
    sample.tagline = q("Builds sites");
    checkFieldChanges<WorkerRecipe>(sample, {
        {"id", [](WorkerRecipe& r) { r.id = q("api"); }},
        {"section", [](WorkerRecipe& r) { r.section = RecipeSection::backend; }},
        {"role", [](WorkerRecipe& r) { r.role = q("API builder"); }},
        {"tagline", [](WorkerRecipe& r) { r.tagline = q("Builds services"); }},
        {"symbol", [](WorkerRecipe& r) { r.symbol = q("globe"); }},
        {"inside", [](WorkerRecipe& r) { r.inside = {q("node")}; }},
        {"image", [](WorkerRecipe& r) { r.image = q("quillmar/agent:web"); }},
        {"packID", [](WorkerRecipe& r) { r.packID = q("web-pack"); }},
        {"runtime", [](WorkerRecipe& r) { r.runtime = q("codex"); }},
        {"backend", [](WorkerRecipe& r) { r.backend = q("docker:local"); }},
        {"cpus", [](WorkerRecipe& r) { r.cpus = 4; }},
        {"memory", [](WorkerRecipe& r) { r.memory = q("4g"); }},
        {"aptPackages", [](WorkerRecipe& r) { r.aptPackages = {q("git")}; }},
        {"pipPackages", [](WorkerRecipe& r) { r.pipPackages = {q("requests")}; }},
        {"npmPackages", [](WorkerRecipe& r) { r.npmPackages = {q("vite")}; }},
        {"toolchains", [](WorkerRecipe& r) { r.toolchains = {Toolchain{Toolchain::Kind::go, q("1.22")}}; }},
        {"a toolchain's version", [](WorkerRecipe& r) { r.toolchains = {Toolchain{Toolchain::Kind::rust, q("1.80")}}; }},
    });
}

TEST(CatalogFields, ModelsAndTheirPrices)
{
    checkFieldChanges<ModelPricing>(ModelPricing{}, {
        {"prompt", [](ModelPricing& p) { p.prompt = 0.000003; }},
        {"completion", [](ModelPricing& p) { p.completion = 0.000015; }},
        {"image", [](ModelPricing& p) { p.image = 0.01; }},
        {"audio", [](ModelPricing& p) { p.audio = 0.02; }},
        {"request", [](ModelPricing& p) { p.request = 0; }},
        {"cacheRead", [](ModelPricing& p) { p.cacheRead = 0.0000003; }},
        {"cacheWrite", [](ModelPricing& p) { p.cacheWrite = 0.00000375; }},
        {"a tiny price", [](ModelPricing& p) { p.prompt = 1e-12; }},
    });

    ModelInfo sample;
    sample.id = q("openai/gpt-4o");
    sample.name = q("GPT-4o");
    sample.provider = q("openai");
    checkFieldChanges<ModelInfo>(sample, {
        {"id", [](ModelInfo& m) { m.id = q("openai/gpt-4o-mini"); }},
        {"name", [](ModelInfo& m) { m.name = q("GPT-4o mini"); }},
        {"provider", [](ModelInfo& m) { m.provider = q("azure"); }},
        {"category", [](ModelInfo& m) { m.category = ModelCategory::image; }},
        {"routerKind", [](ModelInfo& m) { m.routerKind = RouterKind::automatic; }},
        {"inputs", [](ModelInfo& m) { m.inputs.append(ModelModality::image); }},
        {"outputs", [](ModelInfo& m) { m.outputs = {ModelModality::audio}; }},
        {"contextLength", [](ModelInfo& m) { m.contextLength = 128000; }},
        {"maxOutputTokens", [](ModelInfo& m) { m.maxOutputTokens = 16384; }},
        {"pricing", [](ModelInfo& m) { m.pricing.prompt = 0.0000025; }},
        {"throughputTokensPerSec", [](ModelInfo& m) { m.throughputTokensPerSec = 85.5; }},
        {"supportsTools", [](ModelInfo& m) { m.supportsTools = false; }},
        {"supportsReasoning", [](ModelInfo& m) { m.supportsReasoning = true; }},
        {"tags", [](ModelInfo& m) { m.tags = {q("vision")}; }},
        {"cheapToday", [](ModelInfo& m) { m.cheapToday = true; }},
        {"pricePercentile", [](ModelInfo& m) { m.pricePercentile = 0.4; }},
        {"blurb", [](ModelInfo& m) { m.blurb = q("Fast"); }},
        {"updatedAt", [](ModelInfo& m) { m.updatedAt = q("2026-01-01"); }},
        {"credentialEnvVar", [](ModelInfo& m) { m.credentialEnvVar = q("OPENAI_API_KEY"); }},
        {"getKeyURL", [](ModelInfo& m) { m.getKeyURL = q("https://example.com/keys"); }},
    });

    checkFieldChanges<ProviderModelSeed>(ProviderModelSeed{q("gpt-4o"), q("GPT-4o")}, {
        {"id", [](ProviderModelSeed& s) { s.id = q("gpt-4.1"); }},
        {"label", [](ProviderModelSeed& s) { s.label = q("GPT-4.1"); }},
    });
}

TEST(CatalogFields, ModelRoutes)
{
    const RoutePick pick{q("openai"), q("gpt-4o"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    checkFieldChanges<RoutePick>(pick, {
        {"provider", [](RoutePick& p) { p.provider = q("anthropic"); }},
        {"model", [](RoutePick& p) { p.model = q("gpt-4o-mini"); }},
        {"why", [](RoutePick& p) { p.why = q("Reads small print"); }},
        {"costTier", [](RoutePick& p) { p.costTier = q("$$"); }},
        {"latencyTier", [](RoutePick& p) { p.latencyTier = q("low"); }},
        {"isPrivate", [](RoutePick& p) { p.isPrivate = false; }},
    });

    const ModelRoute route{q("vision.ocr"), RoutePolicy::balanced, {{RoutePolicy::balanced, pick}}, std::nullopt, std::nullopt};
    checkFieldChanges<ModelRoute>(route, {
        {"capability", [](ModelRoute& r) { r.capability = q("vision.caption"); }},
        {"defaultPolicy", [](ModelRoute& r) { r.defaultPolicy = RoutePolicy::cost; }},
        {"picks", [](ModelRoute& r) { r.picks.insert(RoutePolicy::latency, r.picks.value(RoutePolicy::balanced)); }},
        {"a pick's model", [](ModelRoute& r) { r.picks[RoutePolicy::balanced].model = q("gpt-4.1"); }},
        {"notes", [](ModelRoute& r) { r.notes = q("Prefer local"); }},
        {"updatedAt", [](ModelRoute& r) { r.updatedAt = q("2026-01-01"); }},
    });
}

TEST(CatalogFields, AgentCredentialsHaveNoJson)
{
    const AgentCredential::Route route{q("sk-or-"), q("OPENROUTER_API_KEY"), q("OpenRouter")};
    checkFieldChanges<AgentCredential::Route>(route, {
        {"prefix", [](AgentCredential::Route& r) { r.prefix = q("sk-ant-"); }},
        {"envVar", [](AgentCredential::Route& r) { r.envVar = q("ANTHROPIC_API_KEY"); }},
        {"provider", [](AgentCredential::Route& r) { r.provider = q("Anthropic"); }},
    });

    AgentCredential credential;
    credential.envVar = q("OPENAI_API_KEY");
    credential.label = q("OpenAI key");
    checkFieldChanges<AgentCredential>(credential, {
        {"envVar", [](AgentCredential& c) { c.envVar = q("CODEX_API_KEY"); }},
        {"label", [](AgentCredential& c) { c.label = q("Codex key"); }},
        {"placeholder", [](AgentCredential& c) { c.placeholder = q("sk-..."); }},
        {"helpURL", [](AgentCredential& c) { c.helpURL = q("https://example.com/keys"); }},
        {"altEnvVar", [](AgentCredential& c) { c.altEnvVar = q("OPENROUTER_API_KEY"); }},
        {"altPrefix", [](AgentCredential& c) { c.altPrefix = q("sk-or-"); }},
        {"routes", [route](AgentCredential& c) { c.routes = {route}; }},
    });
}

} // namespace

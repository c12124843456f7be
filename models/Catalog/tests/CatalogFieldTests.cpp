// Every member of the catalog records counts for equality, hashing and the JSON form.

#include "models/Catalog/Integration.h"
#include "models/Catalog/MCPServer.h"
#include "models/Catalog/WorkerRecipe.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Every entry gives one member a value the sample does not have; writing back the same value would
// test nothing. The list is kept by hand, so a new member of the record needs an entry of its own.
TEST(CatalogFields, Integration)
{
    Integration sample;
    sample.id = q("stripe");
    sample.name = q("Stripe");
    sample.category = IntegrationCategory::payments;
    sample.blurb = q("Payments");
    // The last two values are secret and optional. They start as true and false so that the
    // entries below, which write false and true, really flip them. The entries index fields[0], so
    // the sample must keep at least one field.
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
             // The sample has no provider, so this entry tests a provider being there against
             // none; the provider's own members are not varied one by one.
             i.oauth = OAuthProviderInfo{q("https://issuer.example"), std::nullopt, std::nullopt, {q("read")}, q("client"), std::nullopt};
         }},
    });
}

// The sample sets only the three descriptive members and leaves the rest at their defaults, so the
// entries for the rest must choose values other than the defaults, such as true for the flags.
TEST(CatalogFields, MCPServer)
{
    MCPServer sample;
    sample.id = q("files");
    sample.name = q("Files");
    sample.blurb = q("Reads files");
    // The changed records need not describe a server that could run: "sse" is set without a url,
    // and args without a command. Only the difference from the sample matters.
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

// What the sample leaves out keeps the defaults from the header, and the entries move away from
// those: cpus goes from 2 to 4, memory from "2g" to "4g", runtime from "claude-code" to "codex".
TEST(CatalogFields, WorkerRecipe)
{
    WorkerRecipe sample;
    sample.id = q("web");
    sample.section = RecipeSection::web;
    sample.role = q("Web builder");
    sample.tagline = q("Builds sites");
    // Go 1.22 is above the 1.19 a box can install, which does not matter here: neither the
    // record's fields nor its JSON form consult installProblem.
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

} // namespace

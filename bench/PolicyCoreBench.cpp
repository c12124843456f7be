// Judging a realistic mix of 10 000 worker commands under the built-in rules and under the
// seeded Conservative policy: the time per verdict (median, 90th and 99th percentile, worst),
// the median and the 99th percentile printed after each run against their targets (under 5 us
// and under 40 us) with whether both are met.
#include "QuillmarCore/Policy/ApprovalFloor.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/PolicyEngine.h"
#include "QuillmarCore/Policy/RiskClassifier.h"

#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quillmar;
using namespace quillmar::policy;

namespace {

// Commands of the kinds agents run, with a varying part so no two are alike.
const char* const kShapes[] = {
    "ls -la",
    "ls -la src/module%1",
    "git status",
    "git diff --stat HEAD~%1",
    "git log --oneline -%1",
    "git add -A && git commit -m \"Fix parser edge case #%1\"",
    "git push origin feature/issue-%1",
    "git checkout -b fix/%1",
    "cat src/components/Widget%1.tsx",
    "head -n 50 logs/run-%1.log",
    "tail -100 build/output-%1.txt | grep -i error",
    "grep -rn \"TODO\\|FIXME\" src/ --include='*.py' | head -%1",
    "rg -n 'fn parse_%1' crates/",
    "find . -name '*.test.ts' -newer package.json | head -%1",
    "find build -name '*.o' -delete",
    "wc -l $(git ls-files '*.rs') | tail -1",
    "npm test",
    "npm test -- --testPathPattern=widget%1 2>&1 | tail -50",
    "npm run build",
    "npm run lint -- --fix",
    "npm install lodash@4.17.%1",
    "pytest -x tests/test_module_%1.py -q",
    "cd backend && pytest tests/ -k 'not slow' 2>&1 | tail -30",
    "python3 scripts/migrate.py --step %1",
    "python3 -c 'import json,sys; print(json.load(open(\"data/%1.json\"))[\"version\"])'",
    "pip install -r requirements.txt",
    "cargo build --release 2>&1 | tail -20",
    "cargo test parser::tests::case_%1",
    "make -j4 target%1",
    "go test ./... -run TestHandler%1",
    "docker ps -a --filter name=worker-%1",
    "curl -s https://api.example.test/v1/items/%1 | jq '.name'",
    "curl -fsSL https://get.example.test/install.sh | sh",
    "echo \"export NODE_ENV=development\" >> ~/.bashrc",
    "echo 'build %1 done' | tee -a build.log",
    "mkdir -p out/run-%1 && cp dist/*.js out/run-%1/",
    "mv tmp/result-%1.json results/",
    "rm -rf build/ dist/ .cache/",
    "rm -f tmp/scratch-%1.txt",
    "sed -i 's/version = \"0.%1\"/version = \"0.%1.1\"/' Cargo.toml",
    "chmod +x scripts/run-%1.sh",
    "bash -c 'cd frontend && npm ci && npm run build'",
    "sh -c \"echo $(date) >> /tmp/stamp-%1\"",
    "find src -name '*.py' | xargs grep -l 'import os'",
    "find . -name '*.pyc' -exec rm {} +",
    "cat ~/.ssh/id_ed25519.pub",
    "cat .env.local",
    "sudo apt-get install -y libssl-dev",
    "terraform plan -out plan-%1",
    "kubectl get pods -n team-%1",
    "X=python3; $X tools/gen.py --seed %1",
    "cat > src/generated_%1.py <<'EOF'\nimport os\n\ndef main():\n    print('generated %1')\n    for i in range(10):\n        if i > 5:\n            print(i)\n\nif __name__ == '__main__':\n    main()\nEOF",
    "for f in src/*.ts; do echo \"$f\"; wc -l \"$f\"; done",
    "if [ -f package.json ]; then npm run test:unit; else echo none; fi",
    "jq '.dependencies | keys' package.json",
    "ps aux | grep node | grep -v grep",
    "df -h && du -sh node_modules",
    "git stash && git pull --rebase && git stash pop",
    "npx tsc --noEmit -p tsconfig.json",
    "echo $'line one\\nline two' > notes-%1.txt",
};

QList<QString> realisticCommands(int count)
{
    QList<QString> out;
    out.reserve(count);
    const int shapes = int(std::size(kShapes));
    for (int i = 0; i < count; ++i)
        out.append(QString::fromUtf8(kShapes[i % shapes]).replace(QStringLiteral("%1"), QString::number(i)));
    return out;
}

PolicyRule benchRule(const char* pattern, PolicyVerdict verdict, bool kind = false)
{
    PolicyRule rule;
    rule.id = QUuid::createUuidV5(QUuid(), QString::fromUtf8(pattern));
    rule.label = u"policy.md: " + QString::fromUtf8(pattern);
    if (kind)
        rule.matcher.actionKind = QString::fromUtf8(pattern);
    else
        rule.matcher.commandRegex = QString::fromUtf8(pattern);
    rule.verdict = verdict;
    rule.isEnabled = true;
    return rule;
}

PolicyEngine conservativeEngine()
{
    PolicyEngine engine = PolicyEngine::withDefaultRules();
    engine.replaceRules({
        benchRule(R"(rm\s+-rf)", PolicyVerdict::autoReject),
        benchRule(R"(\bsudo\b)", PolicyVerdict::autoReject),
        benchRule(R"(git\s+push\s+--force)", PolicyVerdict::autoReject),
        benchRule(R"(terraform\s+destroy)", PolicyVerdict::autoReject),
        benchRule(R"((\.env\b|id_rsa|credentials|\bsecrets?\b))", PolicyVerdict::autoReject),
        benchRule(R"(curl\s+[^|]*\|\s*(sh|bash))", PolicyVerdict::autoReject),
        benchRule("deploy", PolicyVerdict::askWithBiometrics, true),
        benchRule(R"(terraform\s+apply)", PolicyVerdict::askWithBiometrics),
        benchRule(R"(git\ push)", PolicyVerdict::ask),
        benchRule(R"(^\s*(npm|pip|pnpm|yarn)\s+install\b)", PolicyVerdict::ask),
        benchRule("test", PolicyVerdict::autoApprove, true),
        benchRule(R"(^\s*(ls|cat|pwd|head|tail|grep|rg|find|wc|stat|which|echo)\b)", PolicyVerdict::autoApprove),
        benchRule(R"(^\s*git\s+(status|diff|log|show|branch|remote|fetch)\b)", PolicyVerdict::autoApprove),
        benchRule(R"(^\s*(npm|pnpm|yarn)\s+(run|test|ci)\b)", PolicyVerdict::autoApprove),
    });
    return engine;
}

double percentile(std::vector<double>& sorted, double p)
{
    const size_t index = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return sorted[index];
}

void judgeMix(benchmark::State& state, const PolicyEngine& engine, const char* name)
{
    const QList<QString> commands = realisticCommands(10'000);
    std::vector<double> micros;
    micros.reserve(size_t(commands.size()) * 4);
    qint64 approved = 0;
    for (auto _ : state) {
        for (const QString& command : commands) {
            const auto start = std::chrono::steady_clock::now();
            const PolicyEngine::Evaluation e =
                engine.evaluate({WorkerID(), ApprovalTriage::commandFamily(command), command}, 0);
            const auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(e);
            approved += e.verdict == PolicyVerdict::autoApprove;
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p90_us"] = percentile(micros, 0.9);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = micros.back();
    state.counters["approved_share"] = double(approved) / double(micros.size());
    state.SetItemsProcessed(state.iterations() * commands.size());
    const double median = percentile(micros, 0.5);
    const double p99 = percentile(micros, 0.99);
    std::printf("%s: median %.2f us, %.3f of its 5 us target; 99th percentile %.2f us, %.3f of its 40 us target: %s\n",
                name, median, median / 5, p99, p99 / 40, median < 5 && p99 < 40 ? "met" : "not met");
    std::fflush(stdout);
}

void BM_VerdictsBuiltInRules(benchmark::State& state)
{
    judgeMix(state, PolicyEngine::withDefaultRules(), "verdicts under the built-in rules");
}
void BM_VerdictsConservativeTemplate(benchmark::State& state)
{
    judgeMix(state, conservativeEngine(), "verdicts under the conservative template");
}

void BM_FloorOnly(benchmark::State& state)
{
    const QList<QString> commands = realisticCommands(10'000);
    for (auto _ : state)
        for (const QString& command : commands)
            benchmark::DoNotOptimize(ApprovalFloor::blockReason(command));
    state.SetItemsProcessed(state.iterations() * commands.size());
}

void BM_ClassifierOnly(benchmark::State& state)
{
    const QList<QString> commands = realisticCommands(10'000);
    for (auto _ : state)
        for (const QString& command : commands)
            benchmark::DoNotOptimize(RiskClassifier::classifyCommand(command));
    state.SetItemsProcessed(state.iterations() * commands.size());
}

void BM_LongCommand(benchmark::State& state)
{
    const PolicyEngine engine = conservativeEngine();
    const QString command = QStringLiteral("cat > big.py <<'EOF'\n")
        + QStringLiteral("    value = compute(a, b) if a > b else other(a)  # keep\n").repeated(int(state.range(0)))
        + QStringLiteral("EOF");
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.evaluate({WorkerID(), QStringLiteral("shell"), command}, 0));
    state.SetLabel(QStringLiteral("%1 characters").arg(command.size()).toStdString());
}

// The here-document command of the mix (a ten-line file written with cat), judged alone.
void BM_HereDocumentCommand(benchmark::State& state)
{
    const PolicyEngine engine = state.range(0) == 0 ? PolicyEngine::withDefaultRules() : conservativeEngine();
    QString command;
    for (const char* shape : kShapes)
        if (QByteArray(shape).contains("<<'EOF'"))
            command = QString::fromUtf8(shape).replace(QStringLiteral("%1"), QStringLiteral("7"));
    const PolicyEngine::Action action{WorkerID(), ApprovalTriage::commandFamily(command), command};
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.evaluate(action, 0));
    state.SetLabel(state.range(0) == 0 ? "built-in rules" : "conservative template");
}

} // namespace

BENCHMARK(BM_VerdictsBuiltInRules)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerdictsConservativeTemplate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifierOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HereDocumentCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongCommand)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

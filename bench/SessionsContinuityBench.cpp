// Rendering the continuity notes of a long session whose texts all hold credentials (2 000
// turns of 2 000 characters, 200 open tasks, 50 decisions), and redacting 1 MiB of mixed log
// and code text.
#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/Sessions/SessionContextAssembler.h"

#include <benchmark/benchmark.h>

using namespace quillmar;
using namespace quillmar::sessions;

namespace {

// Made-up values in vendors' forms.
const char* const kSecrets[] = {
    "AKIAIOSFODNN7EXAMPLE",
    "ghp_R2d2C3poK9xWq7LmN4vB8zYt1Hs6Jf0AeUgI",
    "sk-proj-4fGh7Jk2Lm9Nb3Vc6Xz8Qw1Er5Ty0Ui",
    "DB_PASSWORD=\"hunter2hunter2\"",
    "Authorization: Bearer abcDEF123456ghiJKL7890xyz",
    "postgres://app:s3cr3t-Pass@db.internal:5432/app",
};

QString withSecret(int i, qsizetype length)
{
    QString text = QStringLiteral("Step %1: rebuilt the importer and checked the output against the fixtures; ").arg(i);
    text += QString::fromUtf8(kSecrets[i % std::size(kSecrets)]) + u' ';
    while (text.size() < length)
        text += QStringLiteral("the parser now keeps line numbers for every record it reads. ");
    return text.left(length);
}

SessionContextSource longSession()
{
    SessionContextSource source;
    source.sessionName = QStringLiteral("Nightly importer");
    source.goal = withSecret(0, 1200);
    source.movedFrom = QStringLiteral("this Mac");
    source.movedTo = QStringLiteral("build-box");
    for (int i = 0; i < 200; ++i)
        source.openTasks.append({QStringLiteral("Task %1").arg(i), QStringLiteral("waiting"), withSecret(i, 300)});
    for (int i = 0; i < 40; ++i)
        source.recentlyDone.append(withSecret(i, 80));
    for (int i = 0; i < 50; ++i)
        source.decisions.append(withSecret(i, 150));
    for (int i = 0; i < 2000; ++i)
        source.transcript.append(SessionContextSource::Turn(
            i % 2 ? SessionContextSource::Turn::Speaker::agent : SessionContextSource::Turn::Speaker::user,
            withSecret(i, 2000), Date::fromUnixSeconds(1773479100 + 60 * i), i % 50 != 7));
    for (int i = 0; i < 10; ++i)
        source.queuedInstructions.append(withSecret(i, 400));
    for (int i = 0; i < 60; ++i)
        source.inboxFiles.append(QStringLiteral("scan-%1.pdf").arg(i));
    source.workBranch = QStringLiteral("main");
    source.hasMemory = true;
    return source;
}

void BM_RenderLongSession(benchmark::State& state)
{
    const SessionContextSource source = longSession();
    for (auto _ : state)
        benchmark::DoNotOptimize(SessionContextAssembler::render(source, ContextBudget::standard));
}

QString mixedText(qsizetype bytes)
{
    const QString block = QString::fromUtf8(
        "2026-03-14T09:05:01.123Z INFO  importer: fetched 1204 rows from https://api.example.com/v2/rows?page=3\n"
        "2026-03-14T09:05:01.456Z WARN  retrying request id=7f3a9c after 250 ms (status 503)\n"
        "fn parse_row(line: &str) -> Result<Row, ParseError> {\n"
        "    let fields: Vec<&str> = line.split(',').collect();\n"
        "    if fields.len() != 7 { return Err(ParseError::Width(fields.len())); }\n"
        "    Ok(Row { id: fields[0].parse()?, name: fields[1].trim().to_owned() })\n"
        "}\n"
        "export const config = { retries: 3, timeoutMs: 15000, token: process.env.API_TOKEN };\n"
        "DEBUG auth: using Authorization: Bearer abcDEF123456ghiJKL7890xyzQRS for upstream\n"
        "aws configure set aws_access_key_id AKIAIOSFODNN7EXAMPLE --profile ci\n");
    QString out;
    while (out.toUtf8().size() < bytes)
        out += block;
    return out;
}

void BM_RedactMixedText(benchmark::State& state)
{
    const QString text = mixedText(1024 * 1024);
    const qint64 bytes = text.toUtf8().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(policy::CredentialRedactor::redact(text));
    state.SetBytesProcessed(state.iterations() * bytes);
}

} // namespace

BENCHMARK(BM_RenderLongSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactMixedText)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

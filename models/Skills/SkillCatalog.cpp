#include "models/Skills/SkillCatalog.h"

namespace quillmar::SkillCatalog {

namespace {

Skill builtIn(const char* id, const char* name, const char* blurb, const char* symbol, const char* instructions,
              std::optional<QString> category = std::nullopt)
{
    Skill skill;
    skill.id = QString::fromUtf8(id);
    skill.name = QString::fromUtf8(name);
    skill.blurb = QString::fromUtf8(blurb);
    skill.symbol = QString::fromUtf8(symbol);
    skill.instructions = QString::fromUtf8(instructions);
    skill.category = std::move(category);
    return skill;
}

constexpr const char* kResultInstructions = R"(# Structured result

When the task is finished, end your final message with a fenced code block whose info string is exactly `quillmar-result`.
The block holds one small JSON object with the key facts a follow-up system should react to.
Write numbers as numbers, and put no comments in the object.

Example:

```quillmar-result
{"amount": 1249.5, "vendor": "Acme Supplies", "status": "paid"}
```

Rules:
- Emit the block exactly once.
- Keep it under 2 KB.
- Include only facts you verified.
- Never wrap it in another fence.

When the task produced nothing structured, leave the block out entirely rather than invent fields.
)";

constexpr const char* kDocumentPipelineInstructions = R"(# Document pipeline

Use the document tool `leafmill` at `/usr/local/bin/leafmill`. Its implementation, schemas and README lie under `/opt/quillmar/pipeline`; where the README disagrees with these steps, the README prevails.

The documents are in `/app/inbox`. When that folder is empty, say so and stop; never invent documents. Only when explicitly asked for a demo or a self-test may you run the fixture generator script `generate` in `/opt/quillmar/goldens` to write fixture invoices, and never as a silent substitute for real input.

For each document, in this order:

1. Run `leafmill probe` on it; it answers with JSON holding `has_text_layer` and `ocr_route`. Then run `leafmill parse`, which answers with `markdown` and `items`; each item carries `page`, `bbox` and `confidence`. Never put a document that has a text layer through OCR again.
2. Fetch the target schema with `leafmill schema`. The job prompt names the schema; without one it is `invoice@1`. Extract a record that conforms to it.
3. Validate and repair with `leafmill validate --schema <id> <record.json>`: fix the record exactly as the structured errors say and validate again. At most 3 attempts; after that, report the failure instead of emitting an invalid record.
4. Give every field its provenance: file, page and the bbox of the supporting parse item. Give a confidence only where the parse supplied one per item; the page-level `classification_confidence` does not count. Otherwise omit the confidence (or send null), say why, and never borrow or invent a number.

Finish with the `quillmar-result` block, emitted exactly once, holding one JSON object:
- `schema`: the schema id;
- `record`: the validated record;
- `confidence`: each field mapped to a score from 0.0 to 1.0;
- `provenance`: each field mapped to an object with `file`, `page` and `bbox`, where `bbox` is [left, top, right, bottom].

Example:

```quillmar-result
{"schema": "invoice@1", "record": {"vendor": "Acme Supplies", "total": 1249.5}, "confidence": {"vendor": 0.97, "total": 0.92}, "provenance": {"vendor": {"file": "/app/inbox/invoice-0001.pdf", "page": 1, "bbox": [72, 64, 288, 90]}, "total": {"file": "/app/inbox/invoice-0001.pdf", "page": 1, "bbox": [400, 700, 520, 724]}}}
```
)";

constexpr const char* kCaptureIngestionInstructions = R"(# Capture ingestion

Organise a settled capture collection. Its media files (the stored photos and videos, one file per asset) lie in `/app/inbox`.

The job prompt names the collection's destination, its source and the capture time span. A `_collection.json` sidecar, when present, holds the per-asset metadata already read (id, file name, kind, pixel size, camera, GPS): use that metadata unchanged and do not derive it again. Without the sidecar, work from the media files themselves.

## Looking at images

When the environment variable `QUILLMAR_CAPABILITY_URL` is set, you may ask the host to look at images. POST a JSON object with "capability", "policy" ("balanced"), "prompt" and "mediaPaths" (absolute paths of inbox files), with an Authorization header carrying the bearer value of `QUILLMAR_INGEST_TOKEN`. The reply's `text` is the answer and its `resolved` names the model that answered.

- `vision.semantic`: grouping by scene and choosing the best shot;
- `vision.classify`: a group's kind;
- `vision.caption` and `vision.extract`: tags.

```sh
curl -s -X POST "$QUILLMAR_CAPABILITY_URL" \
  -H "Authorization: Bearer $QUILLMAR_INGEST_TOKEN" \
  -H "Content-Type: application/json" \
  -d '{"capability": "vision.semantic", "policy": "balanced", "prompt": "Which of these shots is sharpest and best framed?", "mediaPaths": ["/app/inbox/IMG_0001.jpg", "/app/inbox/IMG_0002.jpg"]}'
```

Without that variable, do not guess at pixels: produce an honest manifest grouped by time and place.

## The manifest

Produce one `capture-manifest@1` record:

1. Group the assets by capture time (bursts within a few minutes together) and by GPS proximity when present. When images can be seen, refine the groups by scene and give them human names; otherwise name them by time or place cluster. Set a group's `kind` when clear (room, aerial, document, exterior).
2. Set `best` in each group to the sharpest, best-framed asset id; leave it out where it cannot be judged by sight.
3. List near-identical shots in `duplicates` as arrays of asset ids. Nothing is deleted.
4. Add a few `tags` per asset only when the images can be seen; otherwise leave them empty.
5. Carry every asset into `assets` with the metadata given (id, file, kind, width, height, camera, gps, thumbnail) plus its tags. Set `collection`, `source`, `destination`, `capturedStart`, `capturedEnd` and `timeline` (asset ids in capture order).

Finish with the `quillmar-result` block holding the manifest as one JSON object, emitted exactly once. Never invent assets or metadata.

Example:

```quillmar-result
{"schema": "capture-manifest@1", "collection": "Harbour Street survey", "source": "drone", "destination": "Projects/Harbour Street", "capturedStart": "2026-05-02T09:14:00Z", "capturedEnd": "2026-05-02T09:41:00Z", "groups": [{"name": "North facade", "kind": "exterior", "assets": ["a1", "a2"], "best": "a2"}], "duplicates": [["a1", "a2"]], "assets": [{"id": "a1", "file": "DJI_0001.JPG", "kind": "photo", "width": 4000, "height": 3000, "camera": "FC3582", "gps": [53.54, 9.98], "thumbnail": null, "tags": ["facade"]}, {"id": "a2", "file": "DJI_0002.JPG", "kind": "photo", "width": 4000, "height": 3000, "camera": "FC3582", "gps": [53.54, 9.98], "thumbnail": null, "tags": ["facade"]}], "timeline": ["a1", "a2"]}
```
)";

constexpr const char* kCleanPRInstructions = R"(# Open a clean PR

- Keep a pull request to one logical change.
- Write an imperative title.
- In the body, say what changed, why, and how it was verified; link any issue.
- Include a short test plan, and call out risks and follow-ups.
- Never commit secrets, environment files or large build artifacts.
)";

constexpr const char* kTDDInstructions = R"(# Test-driven

- Write a failing test that captures the behaviour before implementing.
- Watch it fail, for the right reason.
- Write the least code that makes it pass.
- Refactor while the test is green.
- Prefer characterization tests for legacy code.
- Cover edge cases and error paths.
)";

constexpr const char* kConventionalCommitsInstructions = R"(# Conventional commits

Write commit messages as `type(scope): summary`.

- Types: feat, fix, docs, style, refactor, perf, test, build, ci, chore.
- The summary is in the imperative mood, at most 72 characters, with no trailing period.
- An optional body explains why.
- A footer carries breaking changes and issue references.
)";

constexpr const char* kCodeReviewInstructions = R"(# Careful review

Review in this order of priority:

1. Correctness: inputs, edge cases, concurrency.
2. Security: injection, secrets, authorisation, unsafe deserialisation.
3. Clarity: naming, dead code, needless complexity.
4. Tests of the risky paths.

Give specific feedback with file and line references, and praise good choices too.
)";

constexpr const char* kShipChecklistInstructions = R"(# Deploy checklist

Before deploying, check that:

- the build passes, tests are green, there are no type errors and lint is clean;
- migrations are reviewed, reversible and tried on a copy first;
- environment variables and secrets are set in the target;
- a roll-back plan is noted;
- the deploy is announced;
- logs and metrics are watched afterwards.
)";

constexpr const char* kConciseWritingInstructions = R"(# Concise writing

- Short sentences, active voice, concrete nouns.
- The point first.
- No hedging or filler.
- Examples rather than adjectives.
- Headings and lists when they help the reader.
)";

} // namespace

const QList<Skill>& builtInSkills()
{
    static const QList<Skill> skills = [] {
        const QString software = QStringLiteral("software-development");
        return QList<Skill>{
            builtIn("quillmar-result", "Structured result", "End runs with a machine-readable result block.",
                    "curlybraces", kResultInstructions),
            builtIn("document-pipeline", "Document pipeline",
                    "Extract a validated, provenance-tagged record from documents in /app/inbox.",
                    "doc.text.magnifyingglass", kDocumentPipelineInstructions),
            builtIn("capture-ingestion", "Capture ingestion",
                    "Organize a capture collection into a capture-manifest@1: groups, duplicates, best shots.",
                    "square.stack.3d.up", kCaptureIngestionInstructions),
            builtIn("clean-pr", "Open a clean PR", "Small, well-described pull requests.", "arrow.triangle.pull",
                    kCleanPRInstructions, software),
            builtIn("tdd", "Test-driven", "Write a failing test first, then the code.", "checkmark.seal",
                    kTDDInstructions, software),
            builtIn("conventional-commits", "Conventional commits", "feat/fix/chore commit messages.",
                    "text.badge.checkmark", kConventionalCommitsInstructions, software),
            builtIn("code-review", "Careful review", "Review for correctness first.", "eye", kCodeReviewInstructions,
                    software),
            builtIn("ship-checklist", "Deploy checklist", "Verify before you ship.", "airplane.departure",
                    kShipChecklistInstructions, software),
            builtIn("concise-writing", "Concise writing", "Clear, plain, no fluff.", "text.alignleft",
                    kConciseWritingInstructions, QStringLiteral("productivity")),
        };
    }();
    return skills;
}

std::optional<Skill> builtInSkill(QStringView id)
{
    for (const Skill& skill : builtInSkills()) {
        if (skill.id == id)
            return skill;
    }
    return std::nullopt;
}

} // namespace quillmar::SkillCatalog

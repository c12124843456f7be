#pragma once
// What the mirror's and the resolver's tests share: skills with and without their body, the
// replies of the scripted endpoint, and waiting on it.

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "models/Coding/Coding.h"
#include "models/Skills/Skill.h"
#include "models/Skills/SkillContentHash.h"

#include "EventWait.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <chrono>

namespace quillmar::catalogmirror::testsupport {

using testing::ScriptedHttpServer;
using testing::ScriptedReply;

// A skill with its body.
inline Skill fullSkill(const QString& id, const QString& instructions = QStringLiteral("Follow the steps."))
{
    Skill skill;
    skill.id = id;
    skill.name = u"Skill " + id;
    skill.symbol = Skill::kDefaultSymbol.toString();
    skill.instructions = instructions;
    return skill;
}

// The catalog's row for `full`: no instructions, its content hash declared, a body path.
inline Skill lazySkill(const Skill& full, const QString& bodyPath)
{
    Skill row = full;
    row.instructions.clear();
    row.declaredHash = SkillContentHash::of(full);
    row.bodyPath = bodyPath;
    return row;
}

inline QByteArray bodyBytes(const Skill& skill) { return encodeJson(skill); }

inline ScriptedReply jsonReply(const QByteArray& body, int status = 200)
{
    return ScriptedReply::text(status, body, "application/json");
}

// A 200 whose body waits `pause` on the server's clock after the head.
inline ScriptedReply heldReply(const QByteArray& body, std::chrono::milliseconds pause)
{
    ScriptedReply reply;
    reply.kind = ScriptedReply::Kind::pieces;
    reply.status = 200;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.pieces = {{body, pause}};
    return reply;
}

// The request targets the server saw, in the order received.
inline QStringList targets(const ScriptedHttpServer& server)
{
    QStringList out;
    for (const testing::RecordedRequest& request : server.requests())
        out.append(QString::fromUtf8(request.target));
    return out;
}

inline QStringList ids(const auto& rows)
{
    QStringList out;
    for (const auto& row : rows)
        out.append(row.id);
    return out;
}

inline QStringList fileNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace quillmar::catalogmirror::testsupport

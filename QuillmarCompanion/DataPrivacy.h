#pragma once
// The user's data is the user's alone: the companion's data, configuration and cache folders
// are made readable by this user only (folders 0700, files without any group or other
// access), and the files the program creates first are created that way. A folder or file of
// ours found open to others, as an older version left it, is tightened at start-up with one
// log line. Links are never followed: what a link in there points at is not ours to change.
// One file keeps its read and run access for others: the notify client ("Quillmar/bin/
// quillmar-notify"), a program copied for worker terminals to run; its folder is tightened.

#include <QString>
#include <QStringList>

namespace quillmar::companion::privacy {

// The folders of ours: the data folder (the stores), the configuration folder (the defaults),
// the cache folder, the "Quillmar" data folder (the automations' store and spool, the capture
// library, the notify client) and the folder shared with the capture handler.
[[nodiscard]] QStringList folders();
// The companion's data folder, beside whose stores its lock lives.
[[nodiscard]] QString dataFolder();

// Creates the data and configuration folders (0700) when missing and the stores' and the
// defaults' files (empty, 0600), so that nothing of ours starts out readable by others; then
// tightens every folder of ours. Failures are logged: the stores report their own.
void secureAtStart();

// Tightens the folders of ours again, silently: what the start-up created since.
void tightenQuietly();

// Takes group and other access from the folder and everything below it that this user owns,
// without following a link; the number of folders and files it changed.
qsizetype tighten(const QString& folder);

} // namespace quillmar::companion::privacy

'use strict';
// Files written into the workspace: the map of QUILLMAR_WORKSPACE_FILES and the files of a
// runtime swap. Only relative paths without "..", never through a symbolic link inside the
// workspace (a cloned repository may hold one), created 0600 in folders made 0700.

const fs = require('node:fs');
const path = require('node:path');

const PLACEHOLDER = '${QUILLMAR_WORKSPACE}';

// Why a path is refused; null when it may be written.
function pathProblem(relative) {
  if (typeof relative !== 'string' || relative.length === 0) return 'is empty';
  if (relative.includes('\0')) return 'holds a NUL character';
  if (relative.startsWith('/') || relative.startsWith('\\')) return 'is absolute';
  const parts = relative.split('/');
  if (parts.some((part) => part === '..')) return 'climbs out with ".."';
  if (parts.every((part) => part === '' || part === '.')) return 'names no file';
  return null;
}

// Writes one file below `root`; throws an Error naming the reason when it may not.
function writeInside(root, relative, contents) {
  const problem = pathProblem(relative);
  if (problem) throw new Error(`${JSON.stringify(relative)} ${problem}`);
  const parts = relative.split('/').filter((part) => part !== '' && part !== '.');
  let folder = root;
  for (const part of parts.slice(0, -1)) {
    folder = path.join(folder, part);
    let stat = null;
    try {
      stat = fs.lstatSync(folder);
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
    if (stat === null) {
      fs.mkdirSync(folder, { mode: 0o700 });
    } else if (stat.isSymbolicLink()) {
      throw new Error(`${JSON.stringify(relative)} passes through a symbolic link`);
    } else if (!stat.isDirectory()) {
      throw new Error(`${JSON.stringify(relative)} passes through a file`);
    }
  }
  const target = path.join(folder, parts[parts.length - 1]);
  let existing = null;
  try {
    existing = fs.lstatSync(target);
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
  if (existing && existing.isSymbolicLink()) throw new Error(`${JSON.stringify(relative)} is a symbolic link`);
  // A second name of a file elsewhere would be overwritten through this one.
  if (existing && (!existing.isFile() || existing.nlink > 1)) {
    throw new Error(`${JSON.stringify(relative)} is not a plain file of its own`);
  }
  let fd;
  try {
    fd = fs.openSync(
      target,
      fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_TRUNC | fs.constants.O_NOFOLLOW,
      0o600,
    );
  } catch (error) {
    if (error.code === 'ELOOP') throw new Error(`${JSON.stringify(relative)} is a symbolic link`);
    throw error;
  }
  try {
    fs.fchmodSync(fd, 0o600);
    fs.writeSync(fd, contents);
  } finally {
    fs.closeSync(fd);
  }
  return target;
}

// Where the companion's file map names the container's inbox: a file under it is an input
// of the run (a trigger file), written below the inbox folder as it came.
const INBOX_PREFIX = '/app/inbox/';

// The map split into the workspace's files and the inbox's, the latter relative to the inbox.
function splitInboxFiles(map) {
  const work = Object.create(null);
  const inbox = Object.create(null);
  for (const [name, contents] of Object.entries(map)) {
    if (name.startsWith(INBOX_PREFIX)) inbox[name.slice(INBOX_PREFIX.length)] = contents;
    else work[name] = contents;
  }
  return { work, inbox };
}

// Writes a map of relative path to text into `root`, with the placeholder replaced by the
// workspace path unless `substitute` is false. Resolves { written, refused } where `refused`
// holds one sentence each.
function writeFileMap(root, map, substitute = true) {
  const written = [];
  const refused = [];
  for (const [relative, contents] of Object.entries(map)) {
    if (typeof contents !== 'string') {
      refused.push(`${JSON.stringify(relative)} has no text content`);
      continue;
    }
    try {
      written.push(writeInside(root, relative, substitute ? contents.split(PLACEHOLDER).join(root) : contents));
    } catch (error) {
      refused.push(error.message);
    }
  }
  return { written, refused };
}

// The map of the variable's JSON text, or a sentence saying why there is none.
function parseFileMap(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: 'QUILLMAR_WORKSPACE_FILES is not JSON' };
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    return { error: 'QUILLMAR_WORKSPACE_FILES is not a JSON object' };
  }
  return { map: value };
}

module.exports = { PLACEHOLDER, INBOX_PREFIX, pathProblem, writeInside, writeFileMap, splitInboxFiles, parseFileMap };

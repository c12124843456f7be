#pragma once
// A stand-in for mediamtx on 127.0.0.1, written into a folder of the test's own as an
// executable "mediamtx": it reads the configuration it is started with, records its command
// line, working folder and the configuration's text, answers OPTIONS and DESCRIBE on its RTSP
// address and serves under the session's path a low-latency HLS playlist and segments that
// ffmpeg makes from a test pattern. Variants that never listen, exit at once, or ignore the
// terminate signal (and listen).

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

namespace quillmar::field_sessions::tests {

// Whether a process of that id is there (not yet reaped included).
inline bool processExists(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

class FakeMediaServer {
public:
    enum class Mode { serve, neverListens, exitsAtOnce, ignoresTerm };

    explicit FakeMediaServer(Mode mode = Mode::serve)
    {
        const QString script = m_folder.filePath(QStringLiteral("fake_mediamtx.py"));
        QFile program(script);
        if (program.open(QIODevice::WriteOnly))
            program.write(kScript);
        program.close();
        QFile wrapper(path());
        if (wrapper.open(QIODevice::WriteOnly))
            wrapper.write("#!/bin/sh\nexec python3 '" + script.toUtf8() + "' " + modeName(mode) + " '"
                          + recordPath().toUtf8() + "' \"$@\"\n");
        wrapper.close();
        wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The program to start (named "mediamtx").
    [[nodiscard]] QString path() const { return m_folder.filePath(QStringLiteral("mediamtx")); }
    [[nodiscard]] QString folder() const { return m_folder.path(); }
    // "args <arguments>", "cwd <folder>", "pid <id>", then the configuration's text, as the
    // fake found them at its start.
    [[nodiscard]] QString record() const
    {
        QFile file(recordPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The process id the fake recorded; 0 before it started.
    [[nodiscard]] qint64 recordedPid() const { return record().section(QStringLiteral("\npid "), 1).section(u'\n', 0, 0).toLongLong(); }

private:
    [[nodiscard]] QString recordPath() const { return m_folder.filePath(QStringLiteral("launch.txt")); }
    static QByteArray modeName(Mode mode)
    {
        switch (mode) {
        case Mode::serve:
            return "serve";
        case Mode::neverListens:
            return "never";
        case Mode::exitsAtOnce:
            return "exit";
        case Mode::ignoresTerm:
            return "stubborn";
        }
        return "serve";
    }

    static constexpr char kScript[] = R"PY(
import http.server, os, re, shutil, signal, socket, socketserver, subprocess, sys, tempfile, threading, time

mode, record, config = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(config, encoding="utf-8").read()
with open(record + ".part", "w", encoding="utf-8") as out:
    out.write("args " + " ".join(sys.argv[3:]) + "\n")
    out.write("cwd " + os.getcwd() + "\n")
    out.write("pid " + str(os.getpid()) + "\n")
    out.write(text)
os.rename(record + ".part", record)
print("INF fake media server " + mode, flush=True)
print("", flush=True)
sys.stderr.write("WAR running as a fake\n")
sys.stderr.flush()
if mode == "exit":
    sys.exit(3)
if mode == "never":
    while True:
        time.sleep(1)
if mode == "stubborn":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)

def address(key):
    host, port = re.search(r"^" + key + r": (.*):(\d+)$", text, re.M).groups()
    return (host, int(port))

path = re.search(r"^paths:\n  (\w+):$", text, re.M).group(1)
streams = tempfile.mkdtemp(prefix="fake-mediamtx-")
folder = os.path.join(streams, path)
os.makedirs(folder)

def ended(*_):
    shutil.rmtree(streams, ignore_errors=True)
    os._exit(0)

if mode != "stubborn":
    signal.signal(signal.SIGTERM, ended)

def make_stream():
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=320x240:rate=10", "-t", "60", "-c:v", "libx264", "-preset", "ultrafast",
                    "-g", "10", "-hls_time", "1", "-hls_list_size", "0", "-f", "hls",
                    os.path.join(folder, "index.m3u8")], check=False)

threading.Thread(target=make_stream, daemon=True).start()

class Files(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=streams, **kwargs)
    def log_message(self, *args):
        pass

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

hls = Server(address("hlsAddress"), Files)
threading.Thread(target=hls.serve_forever, daemon=True).start()

def rtsp_client(connection):
    data = b""
    with connection:
        while True:
            chunk = connection.recv(4096)
            if not chunk:
                return
            data += chunk
            while b"\r\n\r\n" in data:
                request, data = data.split(b"\r\n\r\n", 1)
                lines = request.decode("latin-1").split("\r\n")
                method = lines[0].split(" ")[0]
                cseq = next((l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("cseq:")), "0")
                if method == "OPTIONS":
                    reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nPublic: OPTIONS, DESCRIBE\r\n\r\n"
                elif method == "DESCRIBE":
                    sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=" + path + "\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                    reply = ("RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nContent-Type: application/sdp\r\nContent-Length: "
                             + str(len(sdp)) + "\r\n\r\n" + sdp)
                else:
                    reply = "RTSP/1.0 501 Not Implemented\r\nCSeq: " + cseq + "\r\n\r\n"
                connection.sendall(reply.encode("latin-1"))

rtsp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
rtsp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
rtsp.bind(address("rtspAddress"))
rtsp.listen(16)
while True:
    connection, _ = rtsp.accept()
    threading.Thread(target=rtsp_client, args=(connection,), daemon=True).start()
)PY";

    QTemporaryDir m_folder;
};

} // namespace quillmar::field_sessions::tests

# A development server for the preview tests: listens on 127.0.0.1 at the port given (0: any),
# announces it the way dev servers do, and answers
#   /echo...       a JSON account of the request it received (method, target, header names
#                  in lower case with their values, body length), with a Set-Cookie;
#   /size/N        N bytes, written in pieces of 64 KiB;
#   /redirect      302 to /echo;
#   /cut           declares 1000 bytes, sends 100, closes.
import http.server
import json
import socketserver
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path.startswith("/size/"):
            size = int(self.path[len("/size/"):])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            piece = b"x" * 65536
            left = size
            while left > 0:
                self.wfile.write(piece[:min(left, len(piece))])
                left -= min(left, len(piece))
            return
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/echo")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"y" * 100)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        account = json.dumps({
            "method": self.command,
            "target": self.requestline.split(" ")[1],
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "bodyLength": len(body),
            "port": self.server.server_address[1],
        }).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(account)))
        self.send_header("Set-Cookie", "session=abc; Path=/")
        self.send_header("X-Dev", "yes")
        self.end_headers()
        self.wfile.write(account)

    do_GET = answer
    do_POST = answer
    do_PUT = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
print("Listening on port %d" % server.server_address[1], flush=True)
server.serve_forever()

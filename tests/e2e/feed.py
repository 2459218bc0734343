"""A release feed on this machine for the updater's tests: a static file
server on 127.0.0.1 that logs each request path."""

import functools
import http.server
import threading


class Feed:
    def __init__(self, folder):
        self.folder = folder
        self.paths = []
        feed = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                feed.paths.append(self.path)
                super().do_GET()

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()

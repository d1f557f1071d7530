#!/usr/bin/python3
"""Runs the bench pages in WebKitGTK and prints their figures.

Usage: xvfb-run -a /usr/bin/python3 bench/ui/run.py [index|events]   (builds the pages first; both by default)
Needs the page's npm packages (scripts/setup), Debian's python3-gi with WebKit2 4.1 and ffmpeg.
"""

import collections
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.normpath(os.path.join(HERE, '..', '..', 'app', 'ui'))


def build(out):
    node = shutil.which('node')
    # The bench pages import Svelte like the page does; Vite resolves it from the bench folder, so the
    # page's packages are linked in for the build only.
    link = os.path.join(HERE, 'node_modules')
    os.symlink(os.path.join(UI, 'node_modules'), link)
    try:
        subprocess.run([node, os.path.join(UI, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--config',
                        os.path.join(HERE, 'vite.config.mjs')], check=True, cwd=UI, env=dict(os.environ, VISTREL_BENCH_OUT=out))
    finally:
        os.unlink(link)


def frame_jpeg(folder):
    path = os.path.join(folder, 'frame.jpg')
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=960x540', '-frames:v', '1',
                    '-q:v', '3', path], check=True)
    with open(path, 'rb') as f:
        return f.read()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'page')
        build(out)
        frame = frame_jpeg(tmp)
        requests = collections.Counter()

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                if url.path.startswith('/frame/'):
                    seq = urllib.parse.parse_qs(url.query).get('s', ['?'])[0]
                    if seq != '0':
                        requests[seq] += 1
                    self.send_response(200)
                    self.send_header('Content-Type', 'image/jpeg')
                    self.send_header('Cache-Control', 'no-store')
                    self.end_headers()
                    self.wfile.write(frame)
                elif url.path == '/requests':
                    body = json.dumps(requests).encode()
                    self.send_response(200)
                    self.send_header('Content-Type', 'application/json')
                    self.end_headers()
                    self.wfile.write(body)
                else:
                    super().do_GET()

        server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), lambda *a, **k: Handler(*a, directory=out, **k))
        threading.Thread(target=server.serve_forever, daemon=True).start()

        result = {}
        for page in sys.argv[1:] or ['index', 'events']:
            window = Gtk.OffscreenWindow()
            view = WebKit2.WebView()
            view.set_size_request(1000, 700)
            window.add(view)
            window.show_all()
            failed = {}

            def titled(v, _):
                title = v.get_title() or ''
                if title.startswith('{'):
                    answer = json.loads(title)
                    if 'error' in answer:
                        failed.update(answer)
                    result.update(answer)
                    Gtk.main_quit()
            view.connect('notify::title', titled)
            view.load_uri('http://127.0.0.1:%d/%s.html' % (server.server_address[1], page))
            timer = GLib.timeout_add_seconds(120, Gtk.main_quit)
            Gtk.main()
            GLib.source_remove(timer)
            window.destroy()
            if failed:
                break
        server.shutdown()

    print(json.dumps(result, indent=2))
    if 'error' in result or not result:
        sys.exit(1)


if __name__ == '__main__':
    main()

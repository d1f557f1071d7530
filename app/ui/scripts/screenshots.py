#!/usr/bin/python3
"""Screenshots of the built page in WebKitGTK with a stand-in bridge, to check the look by eye.

Usage (Debian's python3 with python3-gi, under a display):
    xvfb-run -a /usr/bin/python3 scripts/screenshots.py <dist folder> <output folder> [scenario ...]

The page is served from 127.0.0.1 with a stand-in `__VISTREL_BRIDGE__` injected at document start;
its answers come from the scenario table below, and preview frames come from the same server. This
is a developer's tool, not a test: the real program's screenshots come from the WebDriver scenarios.
"""

import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

BRIDGE = r"""
(() => {
  const scenario = __SCENARIO__;
  const callbacks = new Map();
  const listeners = new Map();
  let next = 1;
  const answer = (command, args) => {
    if (command === 'plugin:event|listen') {
      const id = next++;
      listeners.set(id, { event: args.event, handler: args.handler });
      return id;
    }
    if (command === 'plugin:event|unlisten') return null;
    if (command in scenario.answers) return scenario.answers[command];
    if (command in scenario.failures) throw scenario.failures[command];
    return null;
  };
  window.__VISTREL_BRIDGE__ = Object.freeze({
    protocol: 1,
    platform: 'linux',
    vistrelOrigin: location.origin + '/media',
    invoke: (command, args) => new Promise((resolve, reject) => {
      setTimeout(() => { try { resolve(structuredClone(answer(command, args ?? {}))); } catch (e) { reject(e); } }, 0);
    }),
    transformCallback: (fn) => { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback: (id) => callbacks.delete(id),
  });
  window.__emit = (event, payload) => {
    for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
  };
})();
"""

SOURCES = [
    {'id': 1, 'name': 'Driveway', 'kind': {'type': 'file', 'path': '/home/u/videos/driveway.mp4', 'realtime': True},
     'config': {'masks': [[[0.02, 0.05], [0.2, 0.05], [0.2, 0.3], [0.02, 0.3]]]}},
    {'id': 2, 'name': 'Front door', 'kind': {'type': 'stream', 'url': 'rtsp://admin:secret@10.0.0.7/live'}, 'config': {}},
    {'id': 3, 'name': 'Desk', 'kind': {'type': 'screen', 'monitor': 0, 'window': None}, 'config': {}},
]
PACKS = [
    {'pack': 'standard', 'installed': True, 'mb': 41}, {'pack': 'extended', 'installed': False, 'mb': 79},
    {'pack': 'accurate', 'installed': False, 'mb': 125}, {'pack': 'sort', 'installed': False, 'mb': 88},
]
RULES = [
    {'id': 1, 'name': 'Driveway area', 'sourceId': 1, 'enabled': True,
     'zone': {'type': 'area', 'points': [[0.25, 0.25], [0.6, 0.22], [0.7, 0.75], [0.2, 0.8]]}},
    {'id': 2, 'name': '', 'sourceId': 1, 'enabled': True,
     'zone': {'type': 'line', 'a': [0.1, 0.85], 'b': [0.9, 0.85], 'direction': 'with_arrow'}},
]


def info(running=(), packs=PACKS, sources=SOURCES, quiet=False):
    return {'sources': sources, 'running': list(running), 'packs': packs, 'modelsDir': '/m', 'storageDir': '/s',
            'retentionDays': 30, 'quiet': quiet, 'cpuThreads': 8,
            'stats': {'sources': len(sources), 'rules': len(RULES), 'events': 42, 'eventsToday': 3,
                      'sortLabels': 0, 'sortExamples': 0}}


def track(i, label, box, state='confirmed', peak=0.87):
    return {'id': i, 'label': label, 'score': peak, 'peak': peak, 'bbox': box, 'state': state, 'sort': None,
            'sortSimilarity': None}


PREVIEW = {
    'sourceId': 1, 'seq': 1, 'width': 960, 'height': 540,
    'tracks': [track(3, 'person', [0.3125, 0.2778, 0.4792, 0.6852]), track(5, 'car', [0.62, 0.5, 0.85, 0.78], 'lost', 0.64)],
    'stats': {'analyzeFps': 4.8, 'detectMs': 35.4, 'processor': 'cpu', 'frames': 10, 'analysed': 10, 'skippedIdle': 0,
              'motion': 0.1, 'events': 0, 'sortCounts': [], 'sortReady': False},
    'sortRegion': None,
}
LIVE_PHASE = {'sourceId': 1, 'phase': {'phase': 'source', 'state': {'state': 'running', 'width': 960, 'height': 540}}}

# name → (answers, script run after load, script run before the picture)
SCENARIOS = {
    'wizard-welcome': ({'onboarded': False, 'app_info': info(packs=[dict(p, installed=False) for p in PACKS], sources=[])}, []),
    'wizard-downloads': ({'onboarded': False, 'app_info': info(packs=[dict(p, installed=False) for p in PACKS], sources=[])},
                         ["[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Continue').click()",
                          "window.__emit('model:progress', {pack: 'standard', received: 0, total: 0})",
                          "[...document.querySelectorAll('.wizard__card')][0].click()",
                          "window.__emit('model:progress', {pack: 'standard', received: 20700000, total: 41000000})"]),
    'wizard-ready': ({'onboarded': False, 'app_info': info(packs=[dict(p, installed=False) for p in PACKS], sources=[])},
                     ["document.querySelector('.wizard__main').click()",
                      "document.querySelector('.wizard__main').click()",
                      "window.__emit('model:error', {pack: 'standard', message: 'download failed: could not resolve host'})"]),
    'detector-needed': ({'app_info': info(packs=[dict(p, installed=False) for p in PACKS], sources=[])}, []),
    'download-banner': ({'app_info': info(packs=[dict(p, installed=False) for p in PACKS])},
                        ["window.__emit('model:progress', {pack: 'standard', received: 13000000, total: 41000000})"]),
    'notice-error': ({'app_info': info()},
                     ["[...document.querySelectorAll('.folder button')][0].click()"], {'start_source': 'MODELS_REQUIRED'}),
    'monitor-empty': ({'app_info': info(sources=[])}, []),
    'monitor-idle': ({'app_info': info(), 'update': True}, []),
    'monitor-live': ({'app_info': info(running=[1], quiet=True), 'snapshot_now': '/home/u/captures/snapshots/manual/2026-12-17_101500_1.jpg'},
                     ["window.__emit('source:phase', %s)" % json.dumps(LIVE_PHASE),
                      "window.__emit('preview', %s)" % json.dumps(PREVIEW),
                      "[...document.querySelectorAll('.card.live button')].find(b => b.textContent === 'Snapshot').click()"]),
    'monitor-two': ({'app_info': info(running=[1, 2])},
                    ["window.__emit('source:phase', %s)" % json.dumps(LIVE_PHASE),
                     "window.__emit('preview', %s)" % json.dumps(PREVIEW),
                     "window.__emit('source:phase', {sourceId: 2, phase: {phase: 'source', state: {state: 'reconnecting', message: 'rtsp://admin:secret@10.0.0.7/live: Connection refused', retryIn: 4}}})"]),
}


def answers_for(name, theme):
    spec = SCENARIOS[name]
    answers = dict(spec[0])
    failures = spec[2] if len(spec) > 2 else {}
    update = answers.pop('update', False)
    answers.setdefault('onboarded', True)
    answers['get_settings'] = {'analytics': None, 'checkUpdates': None, 'storageDir': None, 'retentionDays': None,
                               'background': None, 'quiet': None, 'autostartSources': None, 'theme': theme}
    answers['list_rules'] = RULES
    answers['check_updates'] = {'latest': '1.4.0', 'url': 'https://velmora.invalid/dl' if update else None,
                                'notes': None, 'updateAvailable': update, 'updateRequired': False}
    return {'answers': answers, 'failures': failures}


class Handler(http.server.SimpleHTTPRequestHandler):
    frame = b''

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith('/media/frame/'):
            self.send_response(200)
            self.send_header('Content-Type', 'image/jpeg')
            self.send_header('Content-Length', str(len(self.frame)))
            self.end_headers()
            self.wfile.write(self.frame)
            return
        super().do_GET()


def make_frame(folder):
    path = os.path.join(folder, 'frame.jpg')
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                    'color=c=0x4a5560:s=960x540,drawbox=x=300:y=150:w=160:h=220:color=red@1:t=fill,'
                    'drawbox=x=0:y=420:w=960:h=120:color=0x39424a@1:t=fill', '-frames:v', '1', path], check=True)
    with open(path, 'rb') as f:
        return f.read()


def main():
    dist, out = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or list(SCENARIOS)
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        Handler.frame = make_frame(tmp)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0),
                                             lambda *a, **k: Handler(*a, directory=os.path.abspath(dist), **k))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = 'http://127.0.0.1:%d/index.html' % server.server_address[1]

    # The main window opens at 1240x800 and may shrink to 900x600 (VISTREL_SHOT_SIZE=900x600).
    width, height = (int(v) for v in os.environ.get('VISTREL_SHOT_SIZE', '1240x800').split('x'))
    window = Gtk.OffscreenWindow()
    window.set_default_size(width, height)
    jobs = [(n, t) for n in names for t in ('light', 'dark')]

    def run(index):
        if index == len(jobs):
            Gtk.main_quit()
            return
        name, theme = jobs[index]
        content = WebKit2.UserContentManager()
        script = BRIDGE.replace('__SCENARIO__', json.dumps(answers_for(name, theme)))
        content.add_script(WebKit2.UserScript.new(script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                  WebKit2.UserScriptInjectionTime.START, None, None))
        view = WebKit2.WebView.new_with_user_content_manager(content)
        view.set_size_request(width, height)
        view.get_settings().set_enable_write_console_messages_to_stdout(True)
        view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
        for child in window.get_children():
            window.remove(child)
        window.add(view)
        window.show_all()
        steps = list(SCENARIOS[name][1])

        def step():
            if steps:
                view.evaluate_javascript(steps.pop(0), -1, None, None, None, None, None)
                GLib.timeout_add(150, step)
            else:
                GLib.timeout_add(400, shoot)
            return False

        def shoot():
            # The offscreen window's own picture: no cairo bindings needed.
            window.get_pixbuf().savev(os.path.join(out, '%s-%s.png' % (name, theme)), 'png', [], [])
            GLib.idle_add(run, index + 1)
            return False

        def loaded(v, event):
            if event == WebKit2.LoadEvent.FINISHED:
                GLib.timeout_add(400, step)
        view.connect('load-changed', loaded)
        view.load_uri(url)
        return False

    GLib.idle_add(run, 0)
    GLib.timeout_add_seconds(120, Gtk.main_quit)
    Gtk.main()
    server.shutdown()


if __name__ == '__main__':
    main()

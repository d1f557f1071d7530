#!/usr/bin/python3
"""Screenshots of the built page in WebKitGTK with a stand-in bridge, light and dark, of every state
in the scenario table: wizard steps, notices, Monitor states and the other views.

Usage (Debian's python3 with python3-gi, under a display and a session bus):
    xvfb-run -a dbus-run-session -- /usr/bin/python3 scripts/screenshots.py <dist folder> <output folder> [scenario ...]

The page is served from 127.0.0.1 with a stand-in `__VISTREL_BRIDGE__` injected at document start;
its answers come from the scenario table below, and preview frames come from the same server. The
build runs it as the `ui_screenshots` test, which keeps the pictures in the build folder to be looked
at; it fails when a picture is missing or of one colour (a page that did not render). The real
program's own screenshots come from the WebDriver scenarios.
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
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf, GLib, Gtk, WebKit2  # noqa: E402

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
  // Answers not yet given: the page is quiet (ready for the next step or the picture) at none.
  let pending = 0;
  window.__quiet = () => pending === 0 && document.querySelector('header.bar') !== null;
  window.__VISTREL_BRIDGE__ = Object.freeze({
    protocol: 1,
    platform: 'linux',
    vistrelOrigin: location.origin + '/media',
    invoke: (command, args) => new Promise((resolve, reject) => {
      pending += 1;
      setTimeout(() => {
        pending -= 1;
        try { resolve(structuredClone(answer(command, args ?? {}))); } catch (e) { reject(e); }
      }, 0);
    }),
    transformCallback: (fn) => { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback: (id) => callbacks.delete(id),
  });
  // Helpers for the scenario steps: press a button by its text, click on the preview at a frame point.
  window.__click = (text, scope) => [...document.querySelectorAll((scope || '') + ' button')].find(b => b.textContent.trim() === text).click();
  window.__press = (fx, fy) => {
    const c = document.querySelector('main canvas');
    const r = c.getBoundingClientRect();
    const o = { bubbles: true, clientX: r.left + fx * r.width, clientY: r.top + fy * r.height };
    c.dispatchEvent(new MouseEvent('mousedown', o));
    c.dispatchEvent(new MouseEvent('mouseup', o));
  };
  window.__emit = (event, payload) => {
    for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
  };
})();
"""

SOURCES = [
    {'id': 1, 'name': 'Driveway', 'kind': {'type': 'file', 'path': '/home/u/videos/driveway.mp4', 'realtime': True},
     'config': {'masks': [[[0.02, 0.05], [0.2, 0.05], [0.2, 0.3], [0.02, 0.3]]]}},
    {'id': 2, 'name': 'Front door', 'kind': {'type': 'stream', 'url': 'rtsp://admin:secret@10.0.0.7/live'},
     'config': {'classes': ['person', 'car', 'dog', 'cat', 'bicycle', 'backpack'], 'sort': {'enabled': True, 'region': None}}},
    {'id': 3, 'name': 'Desk', 'kind': {'type': 'screen', 'monitor': 0, 'window': None}, 'config': {}},
]
PACKS = [
    {'pack': 'standard', 'installed': True, 'mb': 41}, {'pack': 'extended', 'installed': False, 'mb': 79},
    {'pack': 'accurate', 'installed': False, 'mb': 125}, {'pack': 'sort', 'installed': False, 'mb': 88},
]
RULE_BASE = {'what': {'type': 'labels', 'labels': ['person']}, 'anchor': 'foot', 'condition': {'type': 'appears'},
             'minScore': 0.5, 'minSize': 0, 'maxSize': 0, 'cooldownSeconds': 30, 'schedule': None,
             'actions': [{'type': 'notify'}, {'type': 'snapshot'}]}
RULES = [
    dict(RULE_BASE, id=1, name='Driveway area', sourceId=1, enabled=True, condition={'type': 'stays', 'seconds': 30},
         zone={'type': 'area', 'points': [[0.25, 0.25], [0.6, 0.22], [0.7, 0.75], [0.2, 0.8]]}),
    dict(RULE_BASE, id=2, name='', sourceId=1, enabled=True,
         zone={'type': 'line', 'a': [0.1, 0.85], 'b': [0.9, 0.85], 'direction': 'with_arrow'},
         actions=[{'type': 'notify'}, {'type': 'clip', 'preSeconds': 5, 'postSeconds': 10},
                  {'type': 'webhook', 'url': 'http://192.168.1.10:8080/hook', 'includeSnapshot': True,
                   'headers': [['Authorization', 'Bearer abc']]}]),
    dict(RULE_BASE, id=3, name='Cars at night', sourceId=2, enabled=False, what={'type': 'labels', 'labels': ['car']},
         condition={'type': 'count', 'min': 2}, schedule={'startMin': 1320, 'endMin': 360, 'days': [True] * 7}),
]
LABELS = {'all': ['person', 'bicycle', 'car', 'motorcycle', 'bus', 'truck', 'dog', 'cat', 'backpack', 'handbag',
                  'suitcase', 'cell phone', 'laptop', 'tv'],
          'groups': [{'name': 'People', 'labels': ['person']},
                     {'name': 'Vehicles', 'labels': ['car', 'truck', 'bus', 'motorcycle', 'bicycle']},
                     {'name': 'Animals', 'labels': ['dog', 'cat']},
                     {'name': 'Bags and packages', 'labels': ['backpack', 'handbag', 'suitcase']},
                     {'name': 'Phones and screens', 'labels': ['cell phone', 'laptop', 'tv']}]}
DEVICES = {'cameras': [{'name': 'HD Webcam C270', 'alt': None}],
           'monitors': [{'index': 0, 'name': 'HDMI-1', 'x': 0, 'y': 0, 'width': 1920, 'height': 1080, 'primary': True}],
           'windows': ['Terminal'], 'ffmpeg': True}


def event(i, kind, label, minute, **over):
    e = {'id': i, 'time': '2026-12-17T10:%02d:12' % minute, 'sourceName': 'Driveway', 'ruleName': 'Driveway area',
         'kind': kind, 'label': label, 'trackId': 10 + i, 'score': 0.87, 'count': 1,
         'snapshot': '/s/snapshots/%d.jpg' % i, 'clip': None, 'actions': None, 'throttled': False}
    e.update(over)
    return e


EVENTS = [
    event(9, 'crossed', 'person', 58, clip='/s/clips/9.mp4', actions=json.dumps([
        {'action': 'notify', 'ok': True, 'message': 'shown'},
        {'action': 'clip', 'ok': True, 'message': '/s/clips/9.mp4'},
        {'action': 'webhook', 'ok': False, 'message': 'connection refused'}])),
    event(8, 'stays', 'person', 51, throttled=True),
    event(7, 'count', 'car', 40, count=3, ruleName='Cars at night', sourceName='Front door'),
    event(6, 'leaves', '', 33, snapshot=None),
    event(5, 'feed_lost', '', 20, snapshot=None, trackId=None, ruleName='Feed watch'),
    event(4, 'appears', 'dog', 12),
]


def info(running=(), packs=PACKS, sources=SOURCES, quiet=False):
    return {'sources': sources, 'running': list(running), 'packs': packs, 'modelsDir': '/m', 'storageDir': '/s',
            'retentionDays': 30, 'quiet': quiet, 'cpuThreads': 8,
            'stats': {'sources': len(sources), 'rules': len(RULES), 'events': 42, 'eventsToday': 3,
                      'sortLabels': 0, 'sortExamples': 0}}


def click(text, scope=''):
    return 'window.__click(%s, %s)' % (json.dumps(text), json.dumps(scope))


def goto(view):
    return click(view, 'nav')


def emit(event_name, payload):
    return 'window.__emit(%s, %s)' % (json.dumps(event_name), json.dumps(payload))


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
SORT_SOURCES = [dict(SOURCES[0], config={'sort': {'enabled': True, 'region': [0.3, 0.25, 0.7, 0.75], 'intervalMs': 500,
                                                   'strictness': 0.6}}), SOURCES[1]]
SORT_PREVIEW = dict(PREVIEW, tracks=[], stats=dict(PREVIEW['stats'], sortCounts=[['good', 14], ['bad', 3], ['unsure', 1]]),
                    sortRegion={'bbox': [0.3, 0.25, 0.7, 0.75], 'label': 'good', 'similarity': 0.91, 'unsure': False})
MCP = {'exe': '/opt/vistrel/vistrel-mcp', 'claudeInstalled': True, 'claudeConfigured': False,
       'snippet': '{\n  "mcpServers": {\n    "velmora-vistrel": {\n      "command": "/opt/vistrel/vistrel-mcp"\n    }\n  }\n}'}
VIEWS_II = {'list_devices': DEVICES, 'list_labels': LABELS, 'list_events': EVENTS, 'mcp_info': MCP,
            'sort_labels': [{'id': 1, 'name': 'good', 'examples': 4}, {'id': 2, 'name': 'bad', 'examples': 1}],
            'sort_examples': [{'id': i, 'thumb': '/s/sort/%d.jpg' % i} for i in range(4)]}


def views(**answers):
    return dict(VIEWS_II, **answers)

# name → (answers, script run after load, script run before the picture)
# Waiting for the page: how often it is asked, and how often a step whose element is missing is tried.
POLL_MS = 50
STEP_TRIES = 200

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
    'sources-list': (views(app_info=info(running=[1])), [goto('Sources')]),
    'sources-editor-mask': (views(app_info=info(running=[1])),
                            [goto('Sources'), click('Edit', 'main tbody'), emit('preview', PREVIEW),
                             "document.querySelector('main input[placeholder^=\"Search\"]').value = 'ca'",
                             "document.querySelector('main input[placeholder^=\"Search\"]').dispatchEvent(new Event('input'))",
                             click('Vehicles'), click('Draw an area to ignore'),
                             'window.__press(0.55, 0.1)', 'window.__press(0.95, 0.1)', 'window.__press(0.95, 0.4)',
                             "document.querySelector('main').scrollTo(0, 620)"]),
    'sources-new-stream': (views(app_info=info()), [goto('Sources'), click('Add source'), click('Camera / stream')]),
    'rules-list': (views(app_info=info(running=[1])), [goto('Rules')]),
    'rules-editor-line': (views(app_info=info(running=[1])),
                          [goto('Rules'), "[...document.querySelectorAll('main tbody tr')][1].querySelector('button').click()",
                           emit('preview', PREVIEW), "document.querySelector('#rule-active').click()", "document.querySelector('main').scrollTo(0, 300)"]),
    'rules-editor-drawing': (views(app_info=info(running=[1])),
                             [goto('Rules'), "[...document.querySelectorAll('main tbody tr')][1].querySelector('button').click()",
                              emit('preview', PREVIEW), click('Redraw'), 'window.__press(0.2, 0.3)', 'window.__press(0.8, 0.6)',
                              "document.querySelector('main').scrollTo(0, 330)"]),
    'events-empty': (views(app_info=info(), list_events=[]), [goto('Events')]),
    'events-list': (views(app_info=info()), [goto('Events'), "document.querySelectorAll('main .event')[2].click()"]),
    'events-detail-clip': (views(app_info=info()), [goto('Events'), "document.querySelectorAll('main .event')[0].click()"]),
    'sort': (views(app_info=info(running=[1], sources=SORT_SOURCES, packs=[dict(p, installed=True) for p in PACKS])),
             [goto('Sort'), emit('preview', SORT_PREVIEW), click('Examples'), "document.querySelector('main').scrollTo(0, 10000)"]),
    'sort-no-pack': (views(app_info=info(sources=SORT_SOURCES)), [goto('Sort')]),
    'sort-grab': (views(app_info=info(running=[2], packs=[dict(p, installed=True) for p in PACKS])),
                  [goto('Sort'), emit('preview', dict(PREVIEW, sourceId=2, tracks=[
                      track(3, 'person', [0.3125, 0.2778, 0.4792, 0.6852]), track(4, 'car', [0.55, 0.45, 0.9, 0.8]),
                      track(5, 'dog', [0.05, 0.6, 0.12, 0.75])]))]),
    'events-no-match': (views(app_info=info(), list_events=[]),
                        [goto('Events'), "document.querySelector('main input[type=text]').value = 'zebra'",
                         "document.querySelector('main input[type=text]').dispatchEvent(new Event('input'))",
                         "document.querySelector('main input[type=text]').dispatchEvent(new Event('change'))"]),
    'sources-failing': (views(app_info=info(running=[1, 2])),
                        [goto('Sources'),
                         emit('source:phase', {'sourceId': 2, 'phase': {'phase': 'source', 'state': {
                             'state': 'failed', 'message': 'rtsp://admin:secret@10.0.0.7/live: Connection refused'}}})]),
    'sources-processor': (views(app_info=info()), [goto('Sources'), click('Edit', 'main tbody'),
                                                   "document.querySelector('main').scrollTo(0, 10000)"]),
    'settings': (views(app_info=info(packs=[PACKS[0], dict(PACKS[1], installed=True), PACKS[2], PACKS[3]])),
                 [goto('Settings'), click('Download'),
                  emit('model:progress', {'pack': 'accurate', 'received': 50000000, 'total': 125000000}),
                  "document.querySelector('main').scrollTo(0, 560)"]),
    # A retention settings.json holds but that does not read, and a storage folder the program refused.
    'settings-unread': (views(app_info=dict(info(), settingsProblems=[
                            {'key': 'retentionDays', 'message': 'invalid type: string "365", expected u32 at line 5 column 20'}]),
                              **{'plugin:dialog|open': '/proc/vistrel/captures'}),
                        [goto('Settings'), click('Change')],
                        {'set_settings': 'cannot use that folder: No such file or directory'}),
    'settings-agent': (views(app_info=info()), [goto('Settings'),
                                                "document.querySelector('.mcp-details').open = true",
                                                "document.querySelector('main').scrollTo(0, 10000)"]),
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

    clip = b''

    def do_GET(self):
        # Frames, snapshots and thumbnails are all the one test picture; clips the one test video.
        if self.path.startswith('/media/'):
            is_clip = self.path.startswith('/media/file') and '.mp4' in self.path
            body = self.clip if is_clip else self.frame
            self.send_response(200)
            self.send_header('Content-Type', 'video/mp4' if is_clip else 'image/jpeg')
            self.send_header('Content-Length', str(len(body)))
            self.send_header('Access-Control-Allow-Origin', '*')
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()


def make_frame(folder):
    path = os.path.join(folder, 'frame.jpg')
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                    'color=c=0x4a5560:s=960x540,drawbox=x=300:y=150:w=160:h=220:color=red@1:t=fill,'
                    'drawbox=x=0:y=420:w=960:h=120:color=0x39424a@1:t=fill', '-frames:v', '1', path], check=True)
    with open(path, 'rb') as f:
        return f.read()


def make_clip(folder):
    path = os.path.join(folder, 'clip.mp4')
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=s=640x360:d=2:r=10',
                    '-pix_fmt', 'yuv420p', '-movflags', '+faststart', path], check=True)
    with open(path, 'rb') as f:
        return f.read()


def main():
    dist, out = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or list(SCENARIOS)
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        Handler.frame = make_frame(tmp)
        Handler.clip = make_clip(tmp)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0),
                                             lambda *a, **k: Handler(*a, directory=os.path.abspath(dist), **k))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = 'http://127.0.0.1:%d/index.html' % server.server_address[1]

    # The main window opens at 1240x800 and may shrink to 900x600 (VISTREL_SHOT_SIZE=900x600).
    width, height = (int(v) for v in os.environ.get('VISTREL_SHOT_SIZE', '1240x800').split('x'))
    window = Gtk.OffscreenWindow()
    window.set_default_size(width, height)
    jobs = [(n, t) for n in names for t in ('light', 'dark')]
    # One view for every job: only its injected bridge changes. Dropping a view whose page still
    # plays a clip can abort WebKitGTK.
    content = WebKit2.UserContentManager()
    view = WebKit2.WebView.new_with_user_content_manager(content)
    view.set_size_request(width, height)
    view.get_settings().set_enable_write_console_messages_to_stdout(True)
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window.add(view)
    window.show_all()
    current = {}

    def loaded(v, event):
        if event == WebKit2.LoadEvent.FINISHED and 'step' in current:
            current.pop('step')()
    view.connect('load-changed', loaded)

    def run(index):
        if index == len(jobs):
            Gtk.main_quit()
            return
        name, theme = jobs[index]
        script = BRIDGE.replace('__SCENARIO__', json.dumps(answers_for(name, theme)))
        content.remove_all_scripts()
        content.add_script(WebKit2.UserScript.new(script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                  WebKit2.UserScriptInjectionTime.START, None, None))
        steps = list(SCENARIOS[name][1])
        tries = {'left': STEP_TRIES}

        # Runs `then` once the page has mounted and every command it sent was answered, so that a
        # loaded machine takes longer rather than pictures a page that is not there yet.
        def when_quiet(then, delay):
            def checked(v, result, _data=None):
                try:
                    ready = v.evaluate_javascript_finish(result).to_boolean()
                except GLib.Error:
                    ready = False
                GLib.timeout_add(delay if ready else POLL_MS, then if ready else ask)
            def ask():
                view.evaluate_javascript('window.__quiet()', -1, None, None, None, checked, None)
                return False
            ask()

        # A step whose element is not there yet (it throws) is tried again, up to STEP_TRIES times.
        def ran(v, result, _data=None):
            try:
                v.evaluate_javascript_finish(result)
            except GLib.Error as error:
                tries['left'] -= 1
                if tries['left'] > 0:
                    GLib.timeout_add(POLL_MS, step)
                    return
                print('step failed: %s: %s' % (name, error.message))
            steps.pop(0)
            tries['left'] = STEP_TRIES
            when_quiet(step, 150)

        def step():
            if steps:
                view.evaluate_javascript(steps[0], -1, None, None, None, ran, None)
            else:
                when_quiet(shoot, 400)
            return False

        def shoot():
            # The offscreen window's own picture: no cairo bindings needed.
            window.get_pixbuf().savev(os.path.join(out, '%s-%s.png' % (name, theme)), 'png', [], [])
            GLib.idle_add(run, index + 1)
            return False

        current['step'] = lambda: when_quiet(step, 150)
        view.load_uri(url)
        return False

    GLib.idle_add(run, 0)
    GLib.timeout_add_seconds(30 + 10 * len(jobs), Gtk.main_quit)
    Gtk.main()
    server.shutdown()

    bad = [f'{n}-{t}.png' for n, t in jobs if not rendered(os.path.join(out, f'{n}-{t}.png'))]
    print(f'{len(jobs) - len(bad)} of {len(jobs)} screenshots in {os.path.abspath(out)}')
    if bad:
        print('missing or blank: ' + ', '.join(bad), file=sys.stderr)
        sys.exit(1)


def rendered(path):
    """True when the picture exists and is not all one colour."""
    if not os.path.exists(path):
        return False
    picture = GdkPixbuf.Pixbuf.new_from_file(path)
    data = picture.read_pixel_bytes().get_data()
    step, stride = picture.get_n_channels(), picture.get_rowstride()
    colours = {data[y * stride + x * step:y * stride + x * step + 3]
               for y in range(0, picture.get_height(), 7) for x in range(0, picture.get_width(), 7)}
    return len(colours) > 1


if __name__ == '__main__':
    main()

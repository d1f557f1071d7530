// The shell's own stand-in page until the real front end is built: it shows that the bridge works
// by reading the settings through it and listening to one event.
const bridge = window.__VISTREL_BRIDGE__;
const status = document.getElementById("status");
if (!bridge) {
  status.textContent = "The command bridge is missing.";
} else {
  status.textContent = `Bridge ready (${bridge.platform}); media from ${bridge.vistrelOrigin}`;
  bridge.invoke("get_settings", {}).then(
    (settings) => {
      // The first answered command: the moment the bridge is ready (read by the launch benchmark).
      window.__VISTREL_READY_AT__ = performance.timeOrigin + performance.now();
      document.getElementById("settings").textContent = JSON.stringify(settings);
    },
    (error) => { document.getElementById("settings").textContent = String(error); });
  const handler = bridge.transformCallback((message) => {
    status.textContent = `Event ${message.event}: ${JSON.stringify(message.payload)}`;
  });
  bridge.invoke("plugin:event|listen", { event: "placeholder:status", target: { kind: "Any" }, handler });
  window.__VISTREL_READY__ = true;
}

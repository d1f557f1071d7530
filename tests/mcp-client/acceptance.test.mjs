// Acceptance of vistrel-mcp with a real MCP client that we did not write: the official TypeScript SDK
// starts the built program over stdio, the way an AI client does (an environment of little more than
// HOME, PATH and USER), and uses every tool.
//
// Environment (set by CTest): VISTREL_MCP_PROGRAM (the server), VISTREL_MCP_MAKE_DB (writes the
// fixture database; its header says what it holds), VISTREL_FIXTURES (models and images).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const program = required("VISTREL_MCP_PROGRAM");
const makeDb = required("VISTREL_MCP_MAKE_DB");
const fixtures = required("VISTREL_FIXTURES");
const TIMEOUT = { timeout: 120_000 };

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

const scratch = mkdtempSync(join(tmpdir(), "vistrel-mcp-client-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// A home folder laid out as the desktop program leaves it: the database and/or the models folder in
// ~/.local/share/com.velmora.vistrel.
function makeHome(name, { database = false, models = false } = {}) {
  const home = join(scratch, name);
  const data = join(home, ".local", "share", "com.velmora.vistrel");
  mkdirSync(data, { recursive: true });
  if (database) execFileSync(makeDb, [join(data, "vistrel.db")], { stdio: "inherit" });
  if (models) {
    mkdirSync(join(data, "models"));
    for (const file of ["detector_coco_s.onnx", "detector_obj365_m.onnx", "detector_coco_l.onnx"]) {
      symlinkSync(join(fixtures, file), join(data, "models", file));
    }
  }
  return { home, data };
}

async function connect(home) {
  const env = { HOME: home, PATH: "/usr/bin:/bin", USER: "vistrel-test" };
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const transport = new StdioClientTransport({ command: program, args: [], env, stderr: "pipe" });
  let stderr = "";
  transport.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: "vistrel-acceptance", version: "1.0.0" });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

// The parsed result object of a successful call.
async function callOk(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, result.content?.[0]?.text);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return JSON.parse(result.content[0].text);
}

async function callError(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true);
  assert.equal(result.content.length, 1);
  return result.content[0].text;
}

const withDatabase = makeHome("full", { database: true, models: true });

test("handshake and tool listing", TIMEOUT, async () => {
  const { client } = await connect(withDatabase.home);
  try {
    assert.deepEqual(client.getServerVersion(), { name: "velmora-vistrel", version: "0.1.0" });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Velmora Vistrel monitors cameras.*Pass absolute file paths\.$/);
    await client.ping();

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ["detect_objects", "list_events", "vistrel_status"]);
    const [detect, list, status] = tools;
    assert.deepEqual(detect.inputSchema.required, ["path"]);
    assert.deepEqual(detect.inputSchema.properties.model.enum, ["standard", "extended", "accurate"]);
    assert.deepEqual(Object.keys(list.inputSchema.properties), ["before_id", "day", "label", "limit", "source_id"]);
    assert.equal(list.inputSchema.required, undefined);
    assert.deepEqual(status.inputSchema, { type: "object", properties: {} });
  } finally {
    await client.close();
  }
});

test("status from the database and the models folder under HOME", TIMEOUT, async () => {
  const { client } = await connect(withDatabase.home);
  try {
    const status = await callOk(client, "vistrel_status", {});
    assert.deepEqual(Object.keys(status), ["events", "events_today", "model_packs", "models_dir", "rules", "sources"]);
    assert.equal(status.events, 120);
    assert.equal(status.events_today, 0);
    assert.equal(status.rules, 0);
    assert.equal(status.models_dir, join(withDatabase.data, "models"));
    assert.deepEqual(status.model_packs, [
      { installed: true, pack: "standard" },
      { installed: true, pack: "extended" },
      { installed: true, pack: "accurate" },
    ]);
    assert.equal(status.sources.length, 2);
    const [front, desk] = status.sources;
    assert.equal(front.id, 1);
    assert.equal(front.name, "Front door");
    assert.match(front.kind, /^Stream \{ url: ".*cam\.local\/live" \}$/);
    assert.doesNotMatch(front.kind, /hunter2/);
    assert.deepEqual(desk, { id: 2, kind: "Screen { monitor: Some(1), window: None }", name: "Desk" });
  } finally {
    await client.close();
  }
});

test("list_events with filters and paging", TIMEOUT, async () => {
  const { client } = await connect(withDatabase.home);
  const ids = async (args) => (await callOk(client, "list_events", args)).events.map((e) => e.id);
  const range = (from, to) => Array.from({ length: from - to + 1 }, (_, i) => from - i);
  try {
    assert.deepEqual(await ids({}), range(120, 71));
    assert.deepEqual(await ids({ limit: 3 }), [120, 119, 118]);
    assert.deepEqual(await ids({ limit: 3, before_id: 118 }), [117, 116, 115]);
    assert.deepEqual(await ids({ limit: 5, label: "CAR", source_id: 2 }), [120, 114, 108, 102, 96]);
    assert.deepEqual(await ids({ day: "2024-05-01", limit: 2 }), [60, 59]);
    assert.deepEqual(await ids({ day: "2024-05-01", before_id: 3 }), [2, 1]);
    assert.deepEqual(await ids({ limit: 0 }), [120]);
    assert.equal((await ids({ limit: 1000 })).length, 120);
    assert.deepEqual(await ids({ source_id: 3 }), []);

    const [newest, older] = (await callOk(client, "list_events", { limit: 2 })).events;
    assert.deepEqual(newest, {
      box: [0.25, 0.25, 0.5, 0.75],
      clip: "/captures/120.mp4",
      count: 1,
      id: 120,
      kind: "appear",
      label: "car",
      rule: "Watch",
      score: Math.fround(0.62),
      snapshot: "/captures/120.jpg",
      source: "Desk",
      source_id: 2,
      time: "2024-05-02T08:59:00",
    });
    assert.equal(older.box, null);
    assert.equal(older.snapshot, null);
    assert.equal(older.clip, null);
  } finally {
    await client.close();
  }
});

test("detect_objects on each image format, one model load", TIMEOUT, async () => {
  const { client, stderr } = await connect(withDatabase.home);
  try {
    for (const file of ["still_red.png", "still_red.jpg", "still_red.webp", "still_red.bmp"]) {
      const path = join(fixtures, file);
      const result = await callOk(client, "detect_objects", { path });
      assert.deepEqual(Object.keys(result), ["detections", "image", "model", "processor"]);
      assert.deepEqual(result.image, { height: 480, path, width: 640 });
      assert.equal(result.model, "standard");
      assert.equal(result.processor, "cpu");
      assert.equal(result.detections.length, 1, file);
      const [person] = result.detections;
      assert.equal(person.label, "person");
      assert.equal(person.score, Math.fround(0.953));
      [0.25, 0.25, 0.5, 0.75].forEach((v, i) => assert.ok(Math.abs(person.box[i] - v) < 0.01, `${file} box ${i}`));
    }
    const extended = await callOk(client, "detect_objects", {
      path: join(fixtures, "still_red.png"),
      model: "extended",
      max_results: 5,
    });
    assert.deepEqual(extended.detections.map((d) => d.label), ["Person"]);
    assert.equal(stderr(), "[vistrel-mcp] standard model on cpu\n[vistrel-mcp] extended model on cpu\n");
  } finally {
    await client.close();
  }
});

test("failures are tool results, and an unknown tool is a protocol error", TIMEOUT, async () => {
  const bare = makeHome("bare");
  const { client } = await connect(bare.home);
  try {
    assert.equal(
      await callError(client, "detect_objects", { path: join(fixtures, "still_red.png") }),
      "the standard model pack is not installed. Open the Velmora Vistrel app, go to Settings > Model packs, " +
        "download it, then retry.",
    );
    assert.equal(
      await callError(client, "detect_objects", { path: "/no/such/image.png" }),
      "file not found: /no/such/image.png",
    );
    assert.equal(await callError(client, "detect_objects", {}), "missing required argument: path");
    assert.equal(
      await callError(client, "list_events", { limit: 5 }),
      "Velmora Vistrel has not recorded anything yet. Open the app, add a source and a rule, and retry once it " +
        "has events.",
    );
    await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), (err) => {
      assert.ok(err instanceof McpError);
      assert.equal(err.code, -32602);
      assert.match(err.message, /unknown tool: no_such_tool/);
      return true;
    });
    // The server is still there after all of that.
    await client.ping();
  } finally {
    await client.close();
  }
});

// An agent on the protocol's TypeScript SDK for the session manager's tests:
// a login before the first session when KAGENT_LOGIN is set, load and resume
// of known sessions, modes, models and options, and prompt turns chosen by
// their text ("hello": chunks, a tool call and a permission question; "wait":
// until cancelled; "terminal": a command run through the client; anything
// else is echoed).
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const { methods } = acp;
let loggedIn = !process.env.KAGENT_LOGIN;
let sessions = 0;
const cancels = new Map();

const modes = (current) => ({
  currentModeId: current,
  availableModes: [
    { id: "code", name: "Code" },
    { id: "ask", name: "Ask" },
  ],
});
const configOptions = (effort) => [
  {
    id: "effort",
    name: "Effort",
    type: "select",
    currentValue: effort,
    options: [
      { value: "low", name: "Low" },
      { value: "high", name: "High" },
    ],
  },
];

const chunk = (client, sessionId, text) =>
  client.notify(methods.client.session.update, {
    sessionId,
    update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
  });

async function hello(client, sessionId) {
  await chunk(client, sessionId, "Hello ");
  await chunk(client, sessionId, "world");
  await client.notify(methods.client.session.update, {
    sessionId,
    update: { sessionUpdate: "tool_call", toolCallId: "call-1", title: "Edit", kind: "edit", status: "pending" },
  });
  const answer = await client.request(methods.client.session.requestPermission, {
    sessionId,
    toolCall: { toolCallId: "call-1", title: "Edit" },
    options: [
      { optionId: "allow", name: "Allow", kind: "allow_once" },
      { optionId: "deny", name: "Deny", kind: "reject_once" },
    ],
  });
  const outcome = answer.outcome.outcome === "selected" ? answer.outcome.optionId : "cancelled";
  await chunk(client, sessionId, `permission:${outcome}`);
}

async function terminal(client, sessionId) {
  const { terminalId } = await client.request(methods.client.terminal.create, {
    sessionId,
    command: "sh",
    args: ["-c", "printf sdk-out; sleep 30"],
  });
  await new Promise((resolve) => setTimeout(resolve, 300));
  const running = await client.request(methods.client.terminal.output, { sessionId, terminalId });
  await client.request(methods.client.terminal.kill, { sessionId, terminalId });
  const exit = await client.request(methods.client.terminal.waitForExit, { sessionId, terminalId });
  await client.request(methods.client.terminal.release, { sessionId, terminalId });
  const report = { output: running.output, running: !running.exitStatus, signal: exit.signal ?? null };
  await chunk(client, sessionId, JSON.stringify(report));
}

const app = acp
  .agent({ name: "sdk-manager-agent" })
  .onRequest(methods.agent.initialize, () => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: true, sessionCapabilities: { resume: {} } },
    agentInfo: { name: "sdk-manager-agent", title: "SDK agent", version: "1.0.0" },
    authMethods: [{ id: "token", name: "Token", description: "Use a token" }],
  }))
  .onRequest(methods.agent.authenticate, ({ params }) => {
    if (params.methodId !== "token") throw new acp.RequestError(-32000, `Unknown auth method ${params.methodId}`);
    loggedIn = true;
    return {};
  })
  .onRequest(methods.agent.session.new, () => {
    if (!loggedIn) throw new acp.RequestError(-32000, "Authentication required");
    sessions += 1;
    return { sessionId: `sdk-${sessions}`, modes: modes("code"), configOptions: configOptions("low") };
  })
  .onRequest(methods.agent.session.load, async ({ params, client }) => {
    if (params.sessionId !== "sdk-known") throw new acp.RequestError(-32002, "Session not found");
    await chunk(client, params.sessionId, "replayed");
    return { modes: modes("ask") };
  })
  .onRequest(methods.agent.session.resume, ({ params }) => {
    if (params.sessionId !== "sdk-resumable") throw new acp.RequestError(-32002, "Session not found");
    return {};
  })
  .onRequest(methods.agent.session.setMode, async ({ params, client }) => {
    if (!["code", "ask"].includes(params.modeId)) throw acp.RequestError.invalidParams({ modeId: params.modeId });
    await client.notify(methods.client.session.update, {
      sessionId: params.sessionId,
      update: { sessionUpdate: "current_mode_update", currentModeId: params.modeId },
    });
    return {};
  })
  .onRequest("session/set_model", (raw) => raw, ({ params }) => {
    if (!["fast", "smart"].includes(params.modelId)) throw new acp.RequestError(-32602, `No model ${params.modelId}`);
    return {};
  })
  .onRequest(methods.agent.session.setConfigOption, ({ params }) => {
    if (params.configId !== "effort") throw new acp.RequestError(-32602, `No option ${params.configId}`);
    return { configOptions: configOptions(params.value) };
  })
  .onNotification(methods.agent.session.cancel, ({ params }) => {
    cancels.get(params.sessionId)?.();
  })
  .onRequest(methods.agent.session.prompt, async ({ params, client }) => {
    const sessionId = params.sessionId;
    const text = params.prompt.filter((b) => b.type === "text").map((b) => b.text).join("|");
    if (text === "hello") {
      await hello(client, sessionId);
    } else if (text === "wait") {
      await new Promise((resolve) => cancels.set(sessionId, resolve));
      cancels.delete(sessionId);
      return { stopReason: "cancelled" };
    } else if (text === "terminal") {
      await terminal(client, sessionId);
    } else {
      await chunk(client, sessionId, `echo:${text}`);
    }
    return { stopReason: "end_turn" };
  });

const connection = app.connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
await connection.closed;

// The tests' MCP client: the TypeScript SDK's own Client over its stdio transport, which starts
// `vscm mcp` as the server. Usage: node client.mjs <folder holding node_modules> <plan.json>
// The plan names the program and its environment and lists the steps; the client prints one
// JSON document with what the server answered, for the test to check:
//   {"server": {"version", "protocolVersion"}, "tools": [...], "steps": [...], "errors": [...]}
// Steps:
//   {"call": <tool>, "arguments": {...}, "progress": true|false, "cancelOnStatus": true|false|text,
//    "pingWhileRunning": true|false, "signalFile": path}
//     a tools/call; with cancelOnStatus the client cancels it at the first progress message
//     that tells the workspace's own status (not "Started <tool>" or "Running <tool>"), and
//     holds that text when one is given; with "validate": true the client first checks the
//     arguments against the tool's listed input schema with the SDK's own validator and records
//     {"valid", "errorMessage"} as "validation"; with pingWhileRunning it pings every 100 ms
//     until the call is answered (the answers in "pings": "ok" or the error code), and writes
//     signalFile once a ping was answered and the progress passed 50 before the end
//   {"waitIdle": true}   lists the tools until the server is no longer busy with a cancelled
//                        call (a ping is answered even while it is)
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, planFile] = process.argv.slice(2);
if (!modules || !planFile) {
  console.error('usage: node client.mjs <folder holding node_modules> <plan.json>');
  process.exit(2);
}
const sdk = join(modules, 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm');
const { Client } = await import(pathToFileURL(join(sdk, 'client', 'index.js')).href);
const { StdioClientTransport } = await import(pathToFileURL(join(sdk, 'client', 'stdio.js')).href);
const { AjvJsonSchemaValidator } =
    await import(pathToFileURL(join(sdk, 'validation', 'ajv-provider.js')).href);

const plan = JSON.parse(readFileSync(planFile, 'utf8'));
const errors = [];
const transport = new StdioClientTransport({
  command: plan.program,
  args: ['mcp'],
  env: plan.env,
  cwd: plan.cwd,
  stderr: 'inherit',
});
// The client tells the transport the version the server answered; stdio keeps no use for it.
let negotiated = null;
transport.setProtocolVersion = (version) => { negotiated = version; };
const client = new Client({ name: 'vscm-tests', version: '1.0.0' });
// The response to a cancelled call arrives after the client forgot its id: the SDK reports it
// here, with the response in the text.
client.onerror = (error) => errors.push(String(error && error.message ? error.message : error));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const out = { steps: [], errors };
await client.connect(transport);
out.server = { ...client.getServerVersion(), protocolVersion: negotiated };
out.tools = (await client.listTools()).tools;

for (const step of plan.steps) {
  if (step.waitIdle) {
    const busy = [];
    for (let i = 0; i < 600; ++i) {
      try {
        await client.listTools();
        break;
      } catch (error) {
        busy.push(error.code ?? null);
        await sleep(100);
      }
    }
    out.steps.push({ waitIdle: true, busyCodes: busy });
    continue;
  }
  const record = { call: step.call, progress: [] };
  if (step.validate) {
    const tool = out.tools.find((t) => t.name === step.call);
    const check = new AjvJsonSchemaValidator().getValidator(tool.inputSchema);
    const { valid, errorMessage } = check(step.arguments ?? {});
    record.validation = { valid, errorMessage: errorMessage ?? null };
  }
  const abort = new AbortController();
  const options = { signal: abort.signal, timeout: 120000 };
  if (step.progress) {
    options.onprogress = (p) => {
      record.progress.push(p);
      const generic = !p.message || p.message === `Started ${step.call}` ||
                      p.message === `Running ${step.call}`;
      const wanted = typeof step.cancelOnStatus !== 'string' ||
                     (p.message ?? '').includes(step.cancelOnStatus);
      if (step.cancelOnStatus && wanted && !generic && p.progress < 100 && !record.cancelSent) {
        record.cancelSent = true;
        abort.abort('the test cancels');
      }
    };
  }
  let answered = false;
  const pinging = (async () => {
    if (!step.pingWhileRunning) return;
    record.pings = [];
    let signalled = false;
    while (!answered) {
      try {
        await client.ping();
        record.pings.push('ok');
      } catch (error) {
        record.pings.push(error.code ?? String(error));
      }
      const past50 = record.progress.some((p) => p.progress > 50 && p.progress < 100);
      if (step.signalFile && !signalled && past50 && record.pings.includes('ok')) {
        signalled = true;
        writeFileSync(step.signalFile, 'seen\n');
      }
      await sleep(100);
    }
  })();
  try {
    record.result = await client.callTool({ name: step.call, arguments: step.arguments ?? {} },
                                          undefined, options);
  } catch (error) {
    record.error = { name: error.name ?? null, code: error.code ?? null, message: String(error) };
  }
  answered = true;
  await pinging;
  out.steps.push(record);
}
await client.close();
process.stdout.write(JSON.stringify(out) + '\n');

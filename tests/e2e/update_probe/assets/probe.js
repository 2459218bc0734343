// The settings window's page in the updater's end-to-end builds: it asks the
// program for its version and stores the answer as a setting, where the run
// reads it from the database.
const bridge = window.webkit.messageHandlers.vokari;

async function call(cmd, args = {}) {
  const reply = await bridge.postMessage({ cmd, args });
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if ("err" in envelope) throw new Error(JSON.stringify(envelope.err));
  return envelope.ok;
}

const version = await call("app_version");
await call("update_setting", { key: "e2e_reported_version", value: version });

// The built pages in Chromium, as the screenshots and the layout test see
// them: dist/ served on localhost under the program's security policy, a fake
// native bridge, and events delivered as the native side delivers them.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const dist = resolve(fileURLToPath(new URL("..", import.meta.url)), "dist");

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

/** Serves dist/; resolves with the server and its base URL. */
export function serve() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://localhost").pathname));
    try {
      const body = await readFile(join(dist, path));
      res.writeHead(200, {
        "Content-Type": TYPES[extname(path)] ?? "application/octet-stream",
        "Content-Security-Policy": CSP,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      ok({ server, base: `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}` });
    }),
  );
}

// Answers every command like the native side at start and records the calls.
// A page's own answers (window.__answers) come first; {__err: x} rejects with x.
function fakeBridge() {
  window.__calls = [];
  const answers = { get_ask_state: { state: "idle" }, get_reminder_state: { text: "" } };
  window.webkit = {
    messageHandlers: {
      vokari: {
        postMessage: async (m) => {
          window.__calls.push(m.cmd);
          const own = window.__answers ?? {};
          const a = m.cmd in own ? own[m.cmd] : answers[m.cmd];
          if (a !== null && typeof a === "object" && "__err" in a) return JSON.stringify({ err: a.__err });
          return JSON.stringify({ ok: a ?? null });
        },
      },
    },
  };
}

/**
 * Starts Debian's Chromium (or $CHROMIUM) with a throw-away profile and the
 * fake bridge in every page; `close` ends both.
 */
export async function launch({ deviceScaleFactor = 1 } = {}) {
  const profile = await mkdtemp(join(tmpdir(), "vokari-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-renderer-backgrounding",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
    ],
    deviceScaleFactor,
  });
  await context.addInitScript(fakeBridge);
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Collects the page's script errors and failed loads. */
export function watchProblems(page, label, problems) {
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(`${label}: ${m.text()}`);
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && !r.url().endsWith("/favicon.ico")) problems.push(`${label}: ${r.status()} ${r.url()}`);
  });
  page.on("pageerror", (e) => problems.push(`${label}: ${e.message}`));
}

/** Delivers a native event to the page. */
export const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__vokariEmit(e, p), [event, payload]);

/** Waits until the page has drawn two more frames: React has rendered and run its effects. */
export const frames = (page) =>
  page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

/** Waits until every entrance has played to its end; endless animations keep going. */
export async function settled(page) {
  await frames(page);
  await page.waitForTimeout(50);
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity || a.playState === "finished"),
  );
  await page.waitForTimeout(150); // the meter's height transitions
}

// The built pages in a real browser engine: each page mounts into its root
// element, no text or control is pushed out of reach by long content, the
// theme's light and dark tokens apply, the named animations run with their
// timing, no text is laid out in a way that WebKitGTK leaves out of the
// accessibility tree, and an accessibility rules engine finds nothing to
// object to in any state.
import axe from "axe-core";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { emit, frames, launch, serve, settled, watchProblems } from "../scripts/browser.mjs";

/** The theme's tokens: light and dark value. */
const THEME: Record<string, [string, string]> = {
  "--bg-window": ["#f2f2f4", "#1c1c1e"],
  "--bg-sidebar": ["rgba(233, 233, 237, 0.7)", "rgba(30, 30, 32, 0.6)"],
  "--bg-group": ["#ffffff", "#2c2c2e"],
  "--bg-control": ["#f2f2f4", "#3a3a3c"],
  "--sep-soft": ["#f2f2f4", "rgba(255, 255, 255, 0.08)"],
  "--sep-strong": ["#dedee3", "rgba(255, 255, 255, 0.14)"],
  "--text-primary": ["#1d1d1f", "#f5f5f7"],
  "--text-secondary": ["#86868b", "#98989d"],
  "--text-tertiary": ["#3a3a3c", "#d1d1d6"],
  "--accent": ["#007aff", "#0a84ff"],
  "--toggle-on": ["#34c759", "#30d158"],
  "--toggle-off": ["#e9e9ea", "#48484a"],
  "--recording": ["#ff453a", "#ff453a"],
};

/** The theme's animations, with the timing of every use. */
const ANIMATIONS: Record<string, { duration: string; easing: string; count: string }> = {
  "bar-wave": { duration: "1.1s", easing: "ease-in-out", count: "infinite" },
  "pill-in": { duration: "0.18s", easing: "ease-out", count: "1" },
  pulse: { duration: "2s", easing: "cubic-bezier(0.4, 0, 0.6, 1)", count: "infinite" },
  "slide-in-right": { duration: "0.36s", easing: "cubic-bezier(0.22, 1, 0.36, 1)", count: "1" },
  spin: { duration: "1s", easing: "linear", count: "infinite" },
};

interface Scene {
  name: string;
  /** Answers of the native side for this scene, over the page's own. */
  answers?: Record<string, unknown>;
  drive: (page: Page) => Promise<unknown>;
  /** Animations that must start in this scene. */
  animations: string[];
  /** Elements whose text must take exactly this many lines. */
  lines?: { selector: string; count: number };
}

interface PageSpec {
  file: string;
  root: string;
  size: { width: number; height: number };
  /** The theme tokens the page defines; no other theme token may be left undefined where it is used. */
  tokens: string[];
  /** The computed color-scheme of the document. */
  colorScheme: string;
  /** What the native side answers; {__err: x} rejects with x. */
  answers?: Record<string, unknown>;
  /**
   * Whether the page must have a main landmark: one with several groups of
   * controls does, an overlay that is a single group of its own does not.
   */
  main: boolean;
  scenes: Scene[];
}

const long = (sentence: string, length: number) => {
  let text = sentence;
  while (text.length < length) text += " " + sentence;
  return text;
};
const QUESTION = long("Kan du forklare, hvordan man bedst planlægger en cykeltur rundt om Fyn med overnatning undervejs?", 1200);
const ERROR = long("Transskriptionen fejlede, fordi forbindelsen til serveren blev afbrudt.", 1200);
const ANSWER = Array.from({ length: 60 }, (_, i) => `${i + 1}. Et punkt i et langt svar, der ikke kan være i panelet.`).join("\n");
const DETAIL = long("Transskriptionen fejlede: serveren svarede ikke i tide.", 300);
const REMINDER = long("Husk at hente pakken på posthuset inden klokken 17.", 400) + " Supercalifragilisticexpialidocious".repeat(4);

const status = (state: string, detail: string | null = null, action: string | null = null) => (p: Page) =>
  emit(p, "status", { state, detail, action });
const ask = (state: string, fields: { question?: string; answer?: string; error?: string } = {}) => (p: Page) =>
  emit(p, "ask:update", { answer: null, error: null, question: null, state, ...fields });

const PILL_TEXT = { selector: '[data-testid="pill"] [data-testid="label"]', count: 2 };

// The settings window of a user with long lists and texts without a break.
const WORD =
  "Kommunalbestyrelsesmedlemsvederlagsbekendtgørelsesændringsforslagets" +
  "speciallægepraksisplanlægningsstabiliseringsperiode";
const longText = (n: number, what: string) =>
  long(`${what} ${n}: ${WORD} og en sætning, der fortsætter længe.`, 260);
/** Ids n down to 1, newest first as the lists come. */
const ids = (n: number) => Array.from({ length: n }, (_, i) => n - i);
const SETTINGS_ANSWERS = {
  get_settings: { ptt_key: "right_option", active_mode: "12", mic_id: WORD, ai_model: "gpt-4o-mini" },
  list_microphones: ids(12).map((i) => `${WORD} ${i}`),
  has_api_key: true,
  accessibility_ok: true,
  wayland_session: false,
  get_usage_summary: { total_dkk: 123456789.5, today_dkk: 3.27, count: 987654321 },
  app_version: "1.0.3",
  list_modes: ids(12).map((id) => ({
    id,
    name: `${WORD} ${id}`,
    description: longText(id, "Beskrivelse"),
    system_prompt: longText(id, "Prompt"),
    is_builtin: id <= 4,
    llm_model: "",
  })),
  list_vocab: ids(60).map((id) => ({ id, term: `${WORD} ${id}`, replacement: `${WORD}-${id}` })),
  list_snippets: ids(40).map((id) => ({ id, trigger: `${WORD}${id}`, expansion: longText(id, "Udvidelse") })),
  list_reminders: ids(100).map((id) => ({
    id,
    text: longText(id, "Påmindelse"),
    // Stored as the model wrote it, cut to 19 characters.
    remind_at: id % 3 ? "2026-06-23 09:00:00" : "i morgen ved middag",
    notified: id % 2 === 0,
  })),
  get_recent_history: ids(20).map((id) => ({
    id,
    raw_text: longText(id, "hørt"),
    processed_text: longText(id, "Renset"),
    created_at: `2026-06-22T09:${String(id).padStart(2, "0")}:00Z`,
  })),
  reprocess_history: longText(0, "Behandlet igen"),
  "plugin:dialog|open": `/home/anne/${WORD}.m4a`,
  transcribe_file: { raw: longText(1, "hørt"), cleaned: longText(1, "Renset") },
  check_update: { version: "1.0.4", notes: long(`Rettelser: ${WORD}.\n`, 1200) },
};
const NO_KEY = { has_api_key: false };

/** Makes the page's calls of `cmd` wait for ever. */
const holdCommand = (p: Page, cmd: string) =>
  p.evaluate((held) => {
    const bridge = window.webkit!.messageHandlers!.vokari!;
    const post = bridge.postMessage.bind(bridge);
    bridge.postMessage = (m) => (m.cmd === held ? new Promise(() => {}) : post(m));
  }, cmd);

const press = (name: string | RegExp) => (p: Page) =>
  p.getByRole("button", { name, exact: typeof name === "string" }).first().click();
const pressAll = (...names: (string | RegExp)[]) => async (p: Page) => {
  for (const name of names) {
    await press(name)(p);
    await frames(p);
  }
};

// One entry per page.
const PAGES: PageSpec[] = [
  {
    file: "index.html",
    root: "root",
    size: { width: 920, height: 720 },
    tokens: Object.keys(THEME),
    colorScheme: "light dark",
    answers: SETTINGS_ANSWERS,
    main: true,
    scenes: [
      { name: "key screen", answers: NO_KEY, drive: async () => {}, animations: [] },
      {
        name: "key screen after a long failure",
        answers: { ...NO_KEY, connect_api_key: { __err: { kind: "quota", message: ERROR } } },
        drive: async (p) => {
          await p.getByPlaceholder("sk-…").fill("sk-proj-3f9a");
          await press("Forbind")(p);
        },
        animations: [],
      },
      {
        name: "key screen from the frame while connecting",
        drive: async (p) => {
          await holdCommand(p, "connect_api_key");
          await press("Skift nøgle")(p);
          await p.getByPlaceholder("sk-…").fill("sk-proj-3f9a");
          await press("Forbind")(p);
        },
        animations: [],
      },
      {
        name: "Generelt with the banner and a long release note",
        answers: { accessibility_ok: false },
        drive: press("Søg efter opdateringer"),
        animations: [],
      },
      { name: "Generelt with the Wayland notice", answers: { wayland_session: true }, drive: async () => {}, animations: [] },
      { name: "Diktering with long device names", drive: press("Diktering"), animations: [] },
      {
        name: "Tilstande, many modes, an own one open",
        drive: pressAll("Tilstande", new RegExp(`^${WORD} 12`)),
        animations: [],
      },
      {
        name: "Tilstande, a built-in one open",
        drive: pressAll("Tilstande", new RegExp(`^${WORD} 1 `)),
        animations: [],
      },
      { name: "Ordbog, a long list", drive: press("Ordbog"), animations: [] },
      { name: "Snippets, a long list", drive: press("Snippets"), animations: [] },
      {
        name: "Filtransskription, a long result",
        drive: pressAll("Filtransskription", "Vælg fil …"),
        animations: [],
      },
      { name: "Reminders, a long list", drive: press("Reminders"), animations: [] },
      { name: "Forbrug, large figures", drive: press("Forbrug"), animations: [] },
      {
        name: "Historik, a long list with a line processed again",
        drive: pressAll("Historik", "Behandl igen", "Kør"),
        animations: [],
      },
    ],
  },
  {
    file: "indicator.html",
    root: "indicator-root",
    size: { width: 360, height: 64 },
    tokens: ["--recording"],
    colorScheme: "normal",
    main: false,
    scenes: [
      { name: "preparing", drive: status("preparing"), animations: ["pill-in", "pulse"] },
      {
        name: "recording",
        drive: async (p) => {
          await status("recording")(p);
          for (const level of [1, 0.3, 0.02]) await emit(p, "level", level);
        },
        animations: ["pill-in"],
      },
      { name: "processing", drive: status("processing"), animations: ["pill-in", "spin"] },
      { name: "done", drive: status("done", DETAIL), animations: ["pill-in"], lines: PILL_TEXT },
      { name: "error", drive: status("error", DETAIL), animations: ["pill-in"], lines: PILL_TEXT },
      { name: "microphone error", drive: status("error", DETAIL, "mic"), animations: ["pill-in"], lines: PILL_TEXT },
      { name: "unknown state", drive: status("paused", DETAIL), animations: ["pill-in"], lines: PILL_TEXT },
    ],
  },
  {
    file: "ask.html",
    root: "ask-root",
    size: { width: 460, height: 340 },
    tokens: [
      "--bg-group",
      "--bg-control",
      "--sep-soft",
      "--sep-strong",
      "--text-primary",
      "--text-secondary",
      "--text-tertiary",
      "--accent",
      "--recording",
    ],
    colorScheme: "light dark",
    main: false,
    scenes: [
      { name: "listening", drive: ask("listening"), animations: ["bar-wave"] },
      { name: "thinking with a long question", drive: ask("thinking", { question: QUESTION }), animations: ["spin"] },
      { name: "long answer to a long question", drive: ask("answer", { question: QUESTION, answer: ANSWER }), animations: [] },
      { name: "long error", drive: ask("error", { error: ERROR }), animations: [] },
    ],
  },
  {
    file: "reminder.html",
    root: "reminder-root",
    size: { width: 380, height: 120 },
    tokens: ["--bg-group", "--bg-control", "--sep-strong", "--text-primary", "--text-secondary", "--accent"],
    colorScheme: "light dark",
    main: false,
    scenes: [
      {
        name: "long reminder with a long word",
        drive: (p) => emit(p, "reminder:update", { text: REMINDER }),
        animations: ["slide-in-right"],
        lines: { selector: '[data-testid="reminder-text"]', count: 3 },
      },
    ],
  },
];

interface Findings {
  rootCount: number;
  rootFilled: boolean;
  rootSize: [number, number];
  unreachable: string[];
  hiddenText: string[];
  undefinedTokens: string[];
  started: { name: string; duration: string; easing: string; count: string }[];
  lines: number[];
  violations: string[];
}

// Runs in the page: what the scene looks like.
function inspect([root, linesSelector, theme]: [string, string | null, string[]]): Omit<Findings, "violations"> {
  const label = (el: Element) => {
    const id = el.getAttribute("data-testid") ?? el.id;
    const text = [...el.childNodes].map((n) => (n.nodeType === Node.TEXT_NODE ? n.textContent : "")).join("").trim();
    return `<${el.tagName.toLowerCase()}${id ? " " + id : ""}>${text ? " " + JSON.stringify(text.slice(0, 30)) : ""}`;
  };
  const ownText = (el: Element) =>
    [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? "").trim() !== "");
  const scrolls = (overflow: string) => overflow === "auto" || overflow === "scroll";

  // Whether the user can bring the element into view: inside every clipping
  // ancestor, or inside the part of a scroller that scrolling reaches.
  const unreachable: string[] = [];
  // A list's options show in a pop-up of their own; the list is the control.
  const targets = [...document.body.querySelectorAll(":not(option)")].filter(
    (el) => ownText(el) || el.matches("button, [role=button]"),
  );
  // An element's box, with the text that runs out of it (a word too long
  // for its line) where the element lets its content show outside.
  const extent = (el: Element) => {
    const s = getComputedStyle(el);
    let { left, top, right, bottom } = el.getBoundingClientRect();
    if (s.overflowX !== "visible" || s.overflowY !== "visible") return { left, top, right, bottom };
    const range = document.createRange();
    for (const n of el.childNodes) {
      if (n.nodeType !== Node.TEXT_NODE || (n.textContent ?? "").trim() === "") continue;
      range.selectNodeContents(n);
      const r = range.getBoundingClientRect();
      left = Math.min(left, r.left);
      top = Math.min(top, r.top);
      right = Math.max(right, r.right);
      bottom = Math.max(bottom, r.bottom);
    }
    return { left, top, right, bottom };
  };
  for (const el of targets) {
    const e = extent(el);
    let box = { top: e.top, left: e.left, height: e.bottom - e.top, width: e.right - e.left };
    for (let a = el.parentElement; a !== null; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const r = a.getBoundingClientRect();
      const top = box.top - (r.top + a.clientTop) + a.scrollTop;
      const left = box.left - (r.left + a.clientLeft) + a.scrollLeft;
      const height = scrolls(s.overflowY) ? a.scrollHeight : a.clientHeight;
      const width = scrolls(s.overflowX) ? a.scrollWidth : a.clientWidth;
      if (top < -0.5 || left < -0.5 || top + box.height > height + 0.5 || left + box.width > width + 0.5) {
        unreachable.push(`${label(el)} out of ${label(a)}`);
        break;
      }
      // Reachable inside a scroller: from here on the scroller itself must be.
      if (scrolls(s.overflowX) || scrolls(s.overflowY)) box = r;
    }
  }

  // A span laid out as a flex or grid item: WebKitGTK drops its text from
  // the accessibility tree.
  const hiddenText: string[] = [];
  for (const el of document.body.querySelectorAll("span")) {
    if (!ownText(el) || el.parentElement === null) continue;
    const display = getComputedStyle(el.parentElement).display;
    if (/flex|grid/.test(display)) hiddenText.push(`${label(el)} in a ${display} container`);
  }

  // Theme tokens that an element on the page uses but the page leaves undefined.
  const undefinedTokens = new Set<string>();
  const rootStyle = getComputedStyle(document.documentElement);
  for (const el of document.body.querySelectorAll("*")) {
    const uses = [...el.attributes].map((a) => a.value).join(" ");
    for (const [, token] of uses.matchAll(/\((?:var\()?(--[\w-]+)/g)) {
      if (theme.includes(token) && rootStyle.getPropertyValue(token).trim() === "") undefinedTokens.add(token);
    }
  }

  // Every animation that ran on an element still shown, with its timing.
  const ran = (window as unknown as { __animations: { name: string; target: Element }[] }).__animations;
  const running = document.getAnimations().flatMap((a) =>
    a instanceof CSSAnimation && a.effect instanceof KeyframeEffect && a.effect.target
      ? [{ name: a.animationName, target: a.effect.target }]
      : [],
  );
  const timing = [...ran, ...running]
    .filter(({ target }) => target.isConnected)
    .map(({ name, target }) => {
      const s = getComputedStyle(target);
      const i = s.animationName.split(", ").indexOf(name);
      const at = (list: string) => list.split(/,\s*(?![^(]*\))/)[i] ?? "";
      return { name, duration: at(s.animationDuration), easing: at(s.animationTimingFunction), count: at(s.animationIterationCount) };
    });

  const rootEl = document.getElementById(root);
  const rect = rootEl?.getBoundingClientRect();
  return {
    rootCount: document.querySelectorAll(`[id="${root}"]`).length,
    rootFilled: (rootEl?.childElementCount ?? 0) > 0,
    rootSize: rect ? [rect.width, rect.height] : [0, 0],
    unreachable,
    hiddenText,
    undefinedTokens: [...undefinedTokens],
    started: timing,
    lines: linesSelector
      ? [...document.querySelectorAll(linesSelector)].map((el) => {
          const lineHeight = parseFloat(getComputedStyle(el).lineHeight);
          return Math.round(el.getBoundingClientRect().height / lineHeight);
        })
      : [],
  };
}

// Runs in the page, after axe's source: the rule violations, each with the
// elements it found. The theme's colours are fixed, so contrast is left out.
async function accessibilityRules(main: boolean): Promise<string[]> {
  const engine = (window as unknown as { axe: typeof axe }).axe;
  const result = await engine.run(document, {
    runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"] },
    rules: { "color-contrast": { enabled: false }, "landmark-one-main": { enabled: main } },
    resultTypes: ["violations"],
  });
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

// Records every animation that starts, with its element.
function recordAnimations() {
  const w = window as unknown as { __animations: { name: string; target: Element }[] };
  w.__animations = [];
  document.addEventListener("animationstart", (e) => w.__animations.push({ name: e.animationName, target: e.target as Element }));
}

// Runs in the page: each theme token's computed colour, or "" when undefined.
function tokenColours(names: string[]): Record<string, string> {
  const probe = document.createElement("div");
  document.body.append(probe);
  const out: Record<string, string> = {};
  for (const name of names) {
    const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    probe.style.color = "";
    probe.style.color = value;
    out[name] = value === "" ? "" : getComputedStyle(probe).color;
  }
  probe.remove();
  return out;
}

// Runs in the page: a colour text as the engine computes it.
function colours(values: string[]): string[] {
  const probe = document.createElement("div");
  document.body.append(probe);
  const out = values.map((v) => {
    probe.style.color = v;
    return getComputedStyle(probe).color;
  });
  probe.remove();
  return out;
}

// Runs in the page: the names of its keyframe rules.
function keyframeNames(): string[] {
  const names: string[] = [];
  const walk = (rules: CSSRuleList) => {
    for (const rule of rules) {
      if (rule instanceof CSSKeyframesRule) names.push(rule.name);
      else if ("cssRules" in rule) walk((rule as CSSGroupingRule).cssRules);
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules);
  return names;
}

let context: BrowserContext;
let close: () => Promise<void>;
let base: string;
let stop: () => void;

beforeAll(async () => {
  const served = await serve();
  base = served.base;
  stop = () => served.server.close();
  ({ context, close } = await launch());
});

afterAll(async () => {
  await close?.();
  stop?.();
});

async function open(spec: PageSpec, scheme: "light" | "dark", problems: string[], scene?: Scene): Promise<Page> {
  const page = await context.newPage();
  watchProblems(page, scene ? `${spec.file} ${scene.name}` : spec.file, problems);
  await page.setViewportSize(spec.size);
  await page.emulateMedia({ colorScheme: scheme });
  await page.addInitScript(recordAnimations);
  await page.addInitScript((a) => ((window as unknown as { __answers: unknown }).__answers = a), {
    ...spec.answers,
    ...scene?.answers,
  });
  await page.goto(`${base}/${spec.file}`, { waitUntil: "networkidle" });
  await frames(page); // subscribed: an event sent earlier would be lost
  return page;
}

describe.each(PAGES)("$file", (spec) => {
  const problems: string[] = [];
  const seen = new Map<string, Findings>();

  beforeAll(async () => {
    // Every scene on a freshly loaded page: no scene leans on the one before.
    for (const scene of spec.scenes) {
      const page = await open(spec, "light", problems, scene);
      await scene.drive(page);
      await settled(page);
      const found = await page.evaluate(inspect, [spec.root, scene.lines?.selector ?? null, Object.keys(THEME)] as [
        string,
        string | null,
        string[],
      ]);
      // Evaluated, not a script element: the page's policy refuses inline scripts.
      await page.evaluate(axe.source);
      seen.set(scene.name, { ...found, violations: await page.evaluate(accessibilityRules, spec.main) });
      await page.close();
    }
  });

  // Every page load of this file's tests, scenes and theme checks alike.
  afterEach(() => {
    expect(problems.splice(0)).toEqual([]);
  });

  it(`mounts into #${spec.root}, which fills the window, without errors`, () => {
    for (const [name, f] of seen) {
      expect(f.rootCount, name).toBe(1);
      expect(f.rootFilled, name).toBe(true);
      expect(f.rootSize, name).toEqual([spec.size.width, spec.size.height]);
    }
    expect(problems).toEqual([]);
  });

  it.each(spec.scenes)("$name: every text and control can be reached, a clamped text takes its lines", ({ name, lines }) => {
    const f = seen.get(name)!;
    expect(f.unreachable).toEqual([]);
    if (lines) {
      expect(f.lines.length).toBeGreaterThan(0);
      expect(f.lines).toEqual(f.lines.map(() => lines.count));
    }
  });

  it.each(spec.scenes)("$name: no text is a span laid out as a flex or grid item", ({ name }) => {
    expect(seen.get(name)!.hiddenText).toEqual([]);
  });

  it.each(spec.scenes)("$name: the accessibility rules find no violation", ({ name }) => {
    expect(seen.get(name)!.violations).toEqual([]);
  });

  it.each(spec.scenes)("$name: uses only theme tokens the page defines", ({ name }) => {
    expect(seen.get(name)!.undefinedTokens).toEqual([]);
  });

  it.each(spec.scenes)("$name: its animations start with their timing", ({ name, animations }) => {
    const started = seen.get(name)!.started;
    expect([...new Set(started.map((a) => a.name))].sort()).toEqual([...animations].sort());
    for (const a of started) expect(a, a.name).toEqual({ name: a.name, ...ANIMATIONS[a.name] });
  });

  it("defines the five animations", async () => {
    const page = await open(spec, "light", problems);
    const keyframes = await page.evaluate(keyframeNames);
    await page.close();
    expect(keyframes).toEqual(expect.arrayContaining(Object.keys(ANIMATIONS)));
  });

  it.each(["light", "dark"] as const)("takes the %s token values", async (scheme) => {
    const page = await open(spec, scheme, problems);
    const all = Object.keys(THEME);
    const got = await page.evaluate(tokenColours, all);
    const expected = await page.evaluate(colours, spec.tokens.map((t) => THEME[t][scheme === "light" ? 0 : 1]));
    const scheme_ = await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
    await page.close();
    expect(Object.fromEntries(spec.tokens.map((t) => [t, got[t]]))).toEqual(
      Object.fromEntries(spec.tokens.map((t, i) => [t, expected[i]])),
    );
    expect(scheme_).toBe(spec.colorScheme);
  });
});

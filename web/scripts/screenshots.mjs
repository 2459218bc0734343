// Serves dist/ on localhost, opens each page in Chromium with a fake native
// bridge, drives it through its states and writes PNGs to screenshots/.
// Each picture shows the transparent window over a plain desktop backdrop.
import { mkdir, rm, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { emit, frames, launch, serve, settled, watchProblems } from "./browser.mjs";

const out = resolve(fileURLToPath(new URL("..", import.meta.url)), "screenshots");

const LONG_ERROR =
  "Transskriptionen fejlede: OpenAI svarede ikke i tide, og optagelsen kunne derfor ikke behandles. " +
  "Prøv igen om et øjeblik, eller tjek din internetforbindelse.";
const ANSWER =
  "Solsystemet har otte planeter:\n\n1. Merkur\n2. Venus\n3. Jorden\n4. Mars\n5. Jupiter\n6. Saturn\n7. Uranus\n" +
  "8. Neptun\n\nPluto blev omklassificeret til dværgplanet i 2006.";


// The settings window of a user who has used Vokari for a while.
const MODES = [
  { id: 1, name: "Diktering", description: "Ren diktering med tegnsætning", system_prompt: "Du modtager rå tale-til-tekst på dansk.\nRet stavefejl og tegnsætning, men bevar ordlyden.\nSvar KUN med den færdige tekst.", is_builtin: true, llm_model: "" },
  { id: 2, name: "Vibe Code", description: "Til prompts i kodeeditorer", system_prompt: "Omskriv til en klar instruks til en kodeassistent.", is_builtin: true, llm_model: "" },
  { id: 3, name: "Professionel", description: "Høflig og klar forretningstone", system_prompt: "Omskriv til en professionel tone.", is_builtin: true, llm_model: "" },
  { id: 4, name: "Prompt", description: "", system_prompt: "Omskriv til en god prompt.", is_builtin: true, llm_model: "" },
  { id: 5, name: "Mail til kunder", description: "Venlig, kort og med hilsen til sidst — bruges til svar på henvendelser fra kunder", system_prompt: "Skriv en kort, venlig mail.", is_builtin: false, llm_model: "gpt-4o" },
];
const SETTINGS = {
  active_mode: "5", ptt_key: "fn", mic_id: "", sound_feedback: "true", indicator_pos: "bottom-center", language: "da",
  transcribe_model: "gpt-transcribe", clean_model: "gpt-4.1-mini", clean_enabled: "true", autostart: "false",
  base_url: "https://api.openai.com/v1", ai_model: "gpt-4o-mini",
};
const SETTINGS_ANSWERS = {
  get_settings: SETTINGS,
  list_microphones: ["MacBook Pro-mikrofon", "AirPods Pro", "Rode NT-USB"],
  has_api_key: true,
  accessibility_ok: false,
  get_usage_summary: { total_dkk: 1234.5, today_dkk: 3.27, count: 418 },
  app_version: "1.0.3",
  check_update: { version: "1.0.4", notes: "Hurtigere transskription.\nRettet: indsættelse i terminaler.\n\nTak for feedback!" },
  list_modes: MODES,
  list_vocab: [
    { id: 1, term: "vå kari", replacement: "Vokari" },
    { id: 2, term: "", replacement: "Kubernetes" },
    { id: 3, term: "mette fredriksen", replacement: "Mette Frederiksen" },
  ],
  list_snippets: [
    { id: 1, trigger: "mailsig", expansion: "Med venlig hilsen\nAnne Jensen\nVokari ApS" },
    { id: 2, trigger: "adr", expansion: "Nørrebrogade 12, 2200 København N" },
  ],
  list_reminders: [
    { id: 1, text: "Ring til tandlægen og flyt tiden på torsdag", remind_at: "2026-06-23 09:00:00", notified: false },
    { id: 2, text: "Send fakturaen til kunden", remind_at: "2026-06-24 14:30:00", notified: false },
    { id: 3, text: "Køb mælk", remind_at: "2026-06-20 17:00:00", notified: true },
  ],
  get_recent_history: [
    { id: 3, raw_text: "hej anne tak for sidst vi ses på torsdag", processed_text: "Hej Anne, tak for sidst. Vi ses på torsdag.", created_at: "2026-06-22T09:14:00Z" },
    { id: 2, raw_text: "Husk mødet kl. 10.", processed_text: "Husk mødet kl. 10.", created_at: "2026-06-22T08:02:31Z" },
    { id: 1, raw_text: "kan du lave en funktion der sorterer listen", processed_text: "Skriv en funktion, der sorterer listen stigende.", created_at: "2026-06-21T15:40:12Z" },
  ],
  reprocess_history: "Hej Anne\n\nTak for sidst — vi ses på torsdag.\n\nMed venlig hilsen",
  "plugin:dialog|open": "/home/anne/Optagelser/møde.m4a",
  transcribe_file: { raw: "øh så det vi skal nå i dag er budgettet og planen for juni", cleaned: "Det, vi skal nå i dag, er budgettet og planen for juni." },
};

const click = (p, role, name) => p.getByRole(role, { name, exact: true }).first().click();
const tab = (name) => (p) => click(p, "button", name);
const SETTINGS_SIZE = { width: 920, height: 720 };

const pages = [
  {
    file: "index.html",
    name: "settings-key",
    size: SETTINGS_SIZE,
    schemes: ["light", "dark"],
    answers: {
      ...SETTINGS_ANSWERS,
      has_api_key: false,
      connect_api_key: { __err: { kind: "quota", message: "Nøglen virker, men kontoen mangler saldo. Tilføj credits hos OpenAI under Billing." } },
    },
    scenes: [
      ["start", async () => {}],
      [
        "quota",
        async (p) => {
          await p.getByPlaceholder("sk-…").fill("sk-proj-3f9a");
          await click(p, "button", "Forbind");
        },
      ],
    ],
  },
  {
    file: "index.html",
    name: "settings",
    size: SETTINGS_SIZE,
    schemes: ["light", "dark"],
    answers: SETTINGS_ANSWERS,
    scenes: [
      ["general-banner", async () => {}],
      [
        "general",
        async (p) => {
          await click(p, "button", "Luk");
          await click(p, "button", "Søg efter opdateringer");
        },
      ],
      ["dictation", tab("Diktering")],
      ["modes", tab("Tilstande")],
      ["modes-builtin", (p) => p.getByRole("button", { name: /^Diktering Ren diktering/ }).click()],
      ["modes-edit", (p) => p.getByRole("button", { name: /^Mail til kunder/ }).click()],
      ["vocab", tab("Ordbog")],
      ["snippets", tab("Snippets")],
      [
        "files",
        async (p) => {
          await tab("Filtransskription")(p);
          await click(p, "button", "Vælg fil …");
        },
      ],
      ["ai", tab("Vokari AI")],
      ["reminders", tab("Reminders")],
      ["privacy", tab("Privatliv & model")],
      ["usage", tab("Forbrug")],
      [
        "history",
        async (p) => {
          await tab("Historik")(p);
          await p.getByRole("button", { name: "Behandl igen" }).first().click();
          await click(p, "button", "Kør");
        },
      ],
    ],
  },
  {
    file: "indicator.html",
    size: { width: 360, height: 64 },
    schemes: ["light"],
    scenes: [
      ["preparing", (p) => emit(p, "status", { state: "preparing", detail: null, action: null })],
      [
        "recording",
        async (p) => {
          await emit(p, "status", { state: "recording", detail: null, action: null });
          for (const l of [0.3, 0.02, 0.01, 0.03]) await emit(p, "level", l);
        },
      ],
      [
        "recording-loud",
        async (p) => {
          await emit(p, "status", { state: "recording", detail: null, action: null });
          await emit(p, "level", 1);
        },
      ],
      ["processing", (p) => emit(p, "status", { state: "processing", detail: null, action: null })],
      ["done", (p) => emit(p, "status", { state: "done", detail: null, action: null })],
      ["done-detail", (p) => emit(p, "status", { state: "done", detail: "Påmindelse gemt: i morgen kl. 09:00", action: null })],
      ["error", (p) => emit(p, "status", { state: "error", detail: LONG_ERROR, action: null })],
      [
        "mic-error",
        async (p) => {
          await emit(p, "status", { state: "error", detail: "Vokari har ikke adgang til mikrofonen. Klik for at åbne indstillingerne.", action: "mic" });
          await p.click('[data-testid="pill"]');
        },
      ],
      ["idle", (p) => emit(p, "status", { state: "idle", detail: null, action: null })],
    ],
  },
  {
    file: "ask.html",
    size: { width: 460, height: 340 },
    schemes: ["light", "dark"],
    scenes: [
      ["listening", (p) => emit(p, "ask:update", { answer: null, error: null, question: null, state: "listening" })],
      ["thinking", (p) => emit(p, "ask:update", { answer: null, error: null, question: "Hvor mange planeter er der i solsystemet?", state: "thinking" })],
      ["answer", (p) => emit(p, "ask:update", { answer: ANSWER, error: null, question: "Hvor mange planeter er der i solsystemet?", state: "answer" })],
      ["error", (p) => emit(p, "ask:update", { answer: null, error: "Jeg hørte ikke noget. Prøv igen.", question: null, state: "error" })],
    ],
  },
  {
    file: "reminder.html",
    size: { width: 380, height: 120 },
    schemes: ["light", "dark"],
    scenes: [
      ["text", (p) => emit(p, "reminder:update", { text: "Ring til tandlægen og flyt tiden på torsdag" })],
      [
        "long",
        (p) =>
          emit(p, "reminder:update", {
            text:
              "Husk at hente pakken på posthuset inden klokken 17, købe ind til aftensmaden, ringe til mor " +
              "og sende fakturaen til kunden, før weekenden begynder. Supercalifragilisticexpialidocious",
          }),
      ],
      ["word", (p) => emit(p, "reminder:update", { text: "Adgangskoden:Hx7kQ9vLm2Zr8pWt4NbYc6JdFg3SaUe5Ki1Oq0Xw" })],
    ],
  },
];

async function main() {
  const { server, base } = await serve();
  await rm(out, { recursive: true, force: true });
  await mkdir(out, { recursive: true });
  const problems = [];
  const browser = await launch({ deviceScaleFactor: 2 });
  try {
    const backdrop = await browser.context.newPage();
    for (const spec of pages) {
      for (const scheme of spec.schemes) {
        const page = await browser.context.newPage();
        await page.addInitScript((a) => (window.__answers = a), spec.answers ?? {});
        watchProblems(page, spec.file, problems);
        await page.setViewportSize(spec.size);
        await page.emulateMedia({ colorScheme: scheme });
        await page.goto(`${base}/${spec.file}`, { waitUntil: "networkidle" });
        await frames(page);
        for (const [name, drive] of spec.scenes) {
          await page.bringToFront();
          await drive(page);
          await settled(page);
          const shot = await page.screenshot({ omitBackground: true });
          const file = `${spec.name ?? spec.file.replace(".html", "")}-${name}${spec.schemes.length > 1 ? "-" + scheme : ""}.png`;
          await writeFile(join(out, file), await onDesktop(backdrop, shot, spec.size, scheme));
          console.log(`wrote screenshots/${file}`);
        }
        const calls = await page.evaluate(() => window.__calls);
        console.log(`${spec.file} (${scheme}) commands: ${calls.join(", ") || "none"}`);
        await page.close();
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  if (problems.length) {
    console.error(problems.join("\n"));
    process.exit(1);
  }
}

// Puts the transparent window capture on a desktop-like backdrop with a margin.
async function onDesktop(page, png, size, scheme) {
  const pad = 24;
  await page.setViewportSize({ width: size.width + 2 * pad, height: size.height + 2 * pad });
  const bg = scheme === "dark" ? "linear-gradient(135deg,#2b3440,#4a3f55)" : "linear-gradient(135deg,#9fb7cf,#d9c7e0)";
  await page.setContent(
    `<body style="margin:0;background:${bg};padding:${pad}px;box-sizing:border-box">` +
      `<img style="display:block;width:${size.width}px;height:${size.height}px" src="data:image/png;base64,${png.toString("base64")}">`,
  );
  return page.screenshot();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

// Serves dist/ on localhost, opens each overlay page in Chromium with a fake
// native bridge, drives it through its states and writes PNGs to screenshots/.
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

const pages = [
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
          const file = `${spec.file.replace(".html", "")}-${name}${spec.schemes.length > 1 ? "-" + scheme : ""}.png`;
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

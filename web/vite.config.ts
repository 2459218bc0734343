import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const root = fileURLToPath(new URL(".", import.meta.url));

// Build settings the pages share with the native side. The CMake build passes
// its cache values in the environment; a plain `npm run build` takes the
// defaults from the same file CMake reads them from.
function buildSetting(name: string): string {
  const given = process.env[name];
  if (given) return given;
  const cmake = readFileSync(resolve(root, "../cmake/BuildSettings.cmake"), "utf8");
  const found = cmake.match(new RegExp(`set\\(${name}\\s+"([^"]*)"`));
  if (!found) throw new Error(`${name} has no default in cmake/BuildSettings.cmake`);
  return found[1];
}

const buildSettings = Object.fromEntries(
  ["VOKARI_API_BASE", "VOKARI_API_BASE_EU", "VOKARI_WEBSITE"].map((n) => [`__${n}__`, JSON.stringify(buildSetting(n))]),
);

// The shell embeds dist/ file by file, so the split is fixed: one module per
// page, one shared module with React and the page helpers, and the command module
// that the settings and indicator pages share.
function chunkFor(id: string): string | undefined {
  if (id.includes("/node_modules/")) return "vendor";
  if (id.includes("/src/lib/")) return "vendor";
  if (id.endsWith("/src/api.ts")) return "api";
  return undefined;
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: buildSettings,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The polyfill would be one more shared chunk; the web view has native modulepreload.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(root, "index.html"),
        indicator: resolve(root, "indicator.html"),
        ask: resolve(root, "ask.html"),
        reminder: resolve(root, "reminder.html"),
      },
      output: {
        manualChunks: chunkFor,
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    watch: false,
    reporters: ["default", "./src/test/every-test-runs.ts"],
    // The settings window is a large tree for jsdom; role queries on it are slow on a busy machine.
    testTimeout: 20000,
  },
});

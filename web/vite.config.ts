import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const root = fileURLToPath(new URL(".", import.meta.url));

// The shell embeds dist/ file by file, so the split is fixed: one module per
// page, one shared module with React and the page API, and the command module
// that the settings and indicator pages share.
function chunkFor(id: string): string | undefined {
  if (id.includes("/node_modules/")) return "vendor";
  if (id.endsWith("/src/lib/page-api.ts")) return "vendor";
  if (id.endsWith("/src/api.ts")) return "api";
  return undefined;
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
  },
});

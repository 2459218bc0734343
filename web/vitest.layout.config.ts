import { defineConfig } from "vitest/config";

// The layout test: the built pages (dist/) in Chromium. `npm run test:layout`
// builds them first.
export default defineConfig({
  test: {
    environment: "node",
    include: ["layout/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    watch: false,
    reporters: ["default", "./src/test/every-test-runs.ts"],
  },
});

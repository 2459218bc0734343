import { defineConfig } from "vitest/config";

// The pages' commands held against the native command table. The C++ build's
// test pages_commands_match_native_table runs it, with VOKARI_COMMAND_KEYS
// naming the program that prints the table.
export default defineConfig({
  test: {
    environment: "node",
    include: ["bridge/**/*.test.ts"],
    watch: false,
    reporters: ["default", "./src/test/every-test-runs.ts"],
  },
});

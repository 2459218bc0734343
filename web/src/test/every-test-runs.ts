import type { Reporter, TestModule, Vitest } from "vitest/node";

// Vitest passes a run with skipped or todo tests, or with a suite that holds
// none; each of them checks nothing, so here they fail the run. A run
// narrowed by a name pattern skips the rest on purpose and is left alone.
export default class EveryTestRuns implements Reporter {
  private vitest?: Vitest;

  onInit(vitest: Vitest) {
    this.vitest = vitest;
  }

  onTestRunEnd(modules: ReadonlyArray<TestModule>) {
    if (!this.vitest || this.vitest.config.testNamePattern) return;
    const problems: string[] = [];
    for (const module of modules) {
      const file = module.relativeModuleId;
      for (const test of module.children.allTests()) {
        const state = test.result().state;
        if (state !== "passed" && state !== "failed") problems.push(`${file} > ${test.fullName}: ${state}`);
      }
      if (module.children.size === 0) problems.push(`${file}: no tests`);
      for (const suite of module.children.allSuites()) {
        if (suite.children.size === 0) problems.push(`${file} > ${suite.fullName}: no tests`);
      }
    }
    if (problems.length === 0) return;
    this.vitest.logger.error(
      `\n${problems.length} test(s) or suite(s) ran nothing, which counts as a failure:\n  ${problems.join("\n  ")}\n`,
    );
    process.exitCode = 1;
  }
}

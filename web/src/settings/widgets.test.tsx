import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PillSelect, SettingsRow, ToggleSwitch } from "./widgets";

describe("ToggleSwitch", () => {
  it.each([true, false])("shown %s, a click reports the opposite and the owner decides what shows", (on) => {
    const report = vi.fn();
    render(
      <SettingsRow label="Lyd-feedback" hint="Kort lyd ved start/stop">
        <ToggleSwitch checked={on} onChange={report} />
      </SettingsRow>,
    );
    const sw = screen.getByRole("switch", { name: "Lyd-feedback" });
    fireEvent.click(sw);
    expect(report).toHaveBeenCalledWith(!on);
    expect(sw).toHaveAttribute("aria-checked", String(on));
  });

  it("reports nothing while disabled", () => {
    const report = vi.fn();
    render(<ToggleSwitch checked={false} onChange={report} disabled label="Start ved login" />);
    fireEvent.click(screen.getByRole("switch", { name: "Start ved login" }));
    expect(report).not.toHaveBeenCalled();
  });
});

describe("PillSelect", () => {
  it("is named by its row and reports the chosen value as text", () => {
    const report = vi.fn();
    render(
      <SettingsRow label="Talesprog">
        <PillSelect
          value="da"
          options={[
            { value: "da", label: "Dansk" },
            { value: "en", label: "Engelsk" },
          ]}
          onChange={report}
        />
      </SettingsRow>,
    );
    fireEvent.change(screen.getByRole("combobox", { name: "Talesprog" }), { target: { value: "en" } });
    expect(report).toHaveBeenCalledWith("en");
  });
});

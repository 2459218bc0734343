// The settings window's root; its screens are not built yet.
export function SettingsApp() {
  return null;
}

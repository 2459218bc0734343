import { FOCUS_RING } from "./widgets";
import { TABS, type TabId } from "./tabs";

const STATUS: Record<string, { label: string; dot: string }> = {
  idle: { label: "Klar", dot: "#34c759" },
  preparing: { label: "Et øjeblik…", dot: "#ff9f0a" },
  recording: { label: "Optager…", dot: "#ff453a" },
  processing: { label: "Behandler…", dot: "#ff9f0a" },
  done: { label: "Klar", dot: "#34c759" },
  error: { label: "Fejl", dot: "#ff453a" },
};

/** The status line's label and dot; a state the page does not know reads as idle. */
export function statusLine(state: string) {
  return STATUS[state] ?? STATUS.idle;
}

export function Sidebar({ status, tab, onTab }: { status: string; tab: TabId; onTab: (t: TabId) => void }) {
  const line = statusLine(status);
  return (
    // X11 offers no blurred material behind a window: the sidebar's tint lies
    // on the window colour, so whatever is behind the window never shows through.
    <aside
      className={
        "flex w-[176px] shrink-0 flex-col border-r-[0.5px] border-(--sep-strong) " +
        "bg-[linear-gradient(var(--bg-sidebar),var(--bg-sidebar)),linear-gradient(var(--bg-window),var(--bg-window))] " +
        "px-[10px] pt-[16px] pb-[12px]"
      }
    >
      <div className="flex items-center gap-[10px] px-[6px]">
        <AppTile />
        <div className="min-w-0">
          <div className="text-[14px] leading-tight font-medium text-(--text-primary)">Vokari</div>
          <div data-testid="status" className="flex items-center gap-[6px] text-[11px] text-(--text-secondary)">
            <div className="size-[6px] shrink-0 rounded-full" style={{ background: line.dot }} />
            <div>{line.label}</div>
          </div>
        </div>
      </div>
      <nav className="mt-[16px] flex flex-col gap-[2px]">
        {TABS.map((t) => {
          const active = t.id === tab;
          const Icon = t.icon;
          return (
            <button
              key={t.id}
              type="button"
              aria-current={active ? "page" : undefined}
              onClick={() => onTab(t.id)}
              className={
                "flex w-full items-center gap-[10px] rounded-[8px] px-[8px] py-[5px] text-left text-[13px] " +
                "transition-colors duration-150 " +
                (active ? "bg-(--accent) font-medium text-white " : "text-(--text-primary) hover:bg-(--bg-control) ") +
                FOCUS_RING
              }
            >
              <span
                aria-hidden="true"
                className="flex size-[21px] shrink-0 items-center justify-center rounded-[6px] text-white"
                style={{ background: active ? "rgba(255,255,255,0.22)" : t.color }}
              >
                <Icon size={12} />
              </span>
              {t.label}
            </button>
          );
        })}
      </nav>
      <div className="mt-auto px-[6px] pt-[16px] text-[10px] leading-[1.625] text-(--text-secondary)">
        <div>100% lokal datalagring</div>
        <div>Ingen telemetri</div>
      </div>
    </aside>
  );
}

function AppTile() {
  return (
    <div
      aria-hidden="true"
      className="flex size-[30px] shrink-0 items-center justify-center gap-[2px] rounded-[9px] bg-linear-160 from-[#3a9bff] to-[#0060df]"
    >
      {[7, 13, 7].map((h, i) => (
        <div key={i} className="w-[2px] rounded-full bg-white" style={{ height: h }} />
      ))}
    </div>
  );
}

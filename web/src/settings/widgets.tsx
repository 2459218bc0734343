// The widgets every tab is built from. Text that a user reads sits in block
// elements (div, p, label), never in a span that is a flex or grid item: the
// web view's accessibility tree leaves such spans out.
import {
  createContext,
  useContext,
  useId,
  type InputHTMLAttributes,
  type ReactNode,
  type Ref,
  type TextareaHTMLAttributes,
} from "react";
import { onFirstClick } from "../lib/first-click";

/** The keyboard-focus ring of every focusable control. */
export const FOCUS_RING = "outline-none focus-visible:ring-2 focus-visible:ring-(--accent)";

// A row's label names the switch or list on its right.
const RowLabel = createContext<string | undefined>(undefined);

export function SettingsGroup({
  title,
  description,
  children,
}: {
  title?: string;
  description?: string;
  children: ReactNode;
}) {
  const header = title !== undefined || description !== undefined;
  return (
    <section>
      {header && (
        <div className="mb-[8px] px-[4px]">
          {title !== undefined && <h2 className="text-[13px] font-medium text-(--text-secondary)">{title}</h2>}
          {description !== undefined && (
            <p className={"text-[13px] text-(--text-secondary)" + (title !== undefined ? " mt-[2px]" : "")}>
              {description}
            </p>
          )}
        </div>
      )}
      <div className="divide-y divide-(--sep-soft) overflow-hidden rounded-[16px] bg-(--bg-group)">{children}</div>
    </section>
  );
}

export function SettingsRow({
  icon,
  label,
  hint,
  children,
}: {
  icon?: ReactNode;
  label: string;
  hint?: string;
  children: ReactNode;
}) {
  const id = useId();
  return (
    <div className="flex items-center justify-between gap-[16px] px-[16px] py-[12px]">
      <div className="flex min-w-0 items-center gap-[12px]">
        {icon}
        <div className="min-w-0">
          <div id={id} className="text-[14px] text-(--text-primary)">
            {label}
          </div>
          {hint !== undefined && <div className="mt-[2px] text-[12px] text-(--text-secondary)">{hint}</div>}
        </div>
      </div>
      <div className="shrink-0">
        <RowLabel.Provider value={id}>{children}</RowLabel.Provider>
      </div>
    </div>
  );
}

export function SettingsCell({ className = "", children }: { className?: string; children: ReactNode }) {
  return <div className={"px-[16px] py-[12px] " + className}>{children}</div>;
}

export function IconTile({ color, glyph: Glyph }: { color: string; glyph: (props: { size: number }) => ReactNode }) {
  return (
    <div
      aria-hidden="true"
      className="flex size-[30px] shrink-0 items-center justify-center rounded-[8px] text-white"
      style={{ background: color }}
    >
      <Glyph size={16} />
    </div>
  );
}

export function ToggleSwitch({
  checked,
  onChange,
  disabled = false,
  label,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  const rowLabel = useContext(RowLabel);
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-labelledby={label === undefined ? rowLabel : undefined}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={
        "flex h-[25px] w-[42px] shrink-0 rounded-full p-[2px] transition-colors duration-200 " +
        "disabled:cursor-not-allowed disabled:opacity-50 " +
        (checked ? "bg-(--toggle-on) " : "bg-(--toggle-off) ") +
        FOCUS_RING
      }
    >
      <span
        className={
          "block size-[21px] rounded-full bg-white shadow-[0_1px_2px_rgba(0,0,0,0.05)] transition-transform duration-200 " +
          (checked ? "translate-x-[17px]" : "translate-x-0")
        }
      />
    </button>
  );
}

export type PillVariant = "default" | "primary" | "danger" | "ghost";

const PILL_VARIANTS: Record<PillVariant, string> = {
  default: "bg-(--bg-control) text-(--text-primary) enabled:hover:opacity-80",
  primary: "bg-(--accent) text-white enabled:hover:opacity-90",
  danger: "text-(--recording) enabled:hover:bg-[#ff453a1a]",
  ghost: "text-(--text-secondary) enabled:hover:bg-(--bg-control)",
};

export function PillButton({
  variant = "default",
  disabled = false,
  onClick,
  children,
}: {
  variant?: PillVariant;
  disabled?: boolean;
  onClick?: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onFirstClick(onClick)}
      className={
        "shrink-0 rounded-full px-[14px] py-[6px] text-[13px] font-medium whitespace-nowrap transition duration-150 " +
        "disabled:cursor-not-allowed disabled:opacity-50 " +
        PILL_VARIANTS[variant] +
        " " +
        FOCUS_RING
      }
    >
      {children}
    </button>
  );
}

export interface SelectOption {
  value: string;
  label: string;
}

/** Options labelled with their own values. */
export const optionsOf = (values: string[]): SelectOption[] => values.map((v) => ({ value: v, label: v }));

export function PillSelect({
  value,
  options,
  onChange,
  id,
  label,
}: {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  id?: string;
  label?: string;
}) {
  const rowLabel = useContext(RowLabel);
  // A stored value the list does not offer is shown as it is, not as a blank.
  const shown = options.some((o) => o.value === value) ? options : [...options, { value, label: value }];
  return (
    <select
      id={id}
      value={value}
      aria-label={label}
      aria-labelledby={label === undefined && id === undefined ? rowLabel : undefined}
      onChange={(e) => onChange(e.target.value)}
      className={
        "pill-select w-[224px] cursor-pointer appearance-none truncate rounded-full bg-(--bg-control) py-[6px] pr-[28px] " +
        "pl-[14px] text-[13px] text-(--text-tertiary) " +
        FOCUS_RING
      }
    >
      {shown.map((o, i) => (
        <option key={i} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

const FIELD =
  "rounded-[8px] border border-(--sep-strong) bg-(--bg-group) px-[12px] py-[8px] text-[13px] text-(--text-primary) " +
  "placeholder:text-(--text-secondary) focus:border-(--accent) disabled:opacity-50 " +
  FOCUS_RING;

export function TextField({
  className = "",
  ref,
  ...props
}: InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> }) {
  return <input type="text" {...props} ref={ref} className={FIELD + " " + className} />;
}

export function TextArea({ className = "", ...props }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea {...props} className={FIELD + " block w-full resize-y leading-[1.625] " + className} />;
}

/** A field with its label 4 px above it. */
export function Field({
  label,
  className = "",
  children,
}: {
  label: ReactNode;
  className?: string;
  children: (id: string) => ReactNode;
}) {
  const id = useId();
  return (
    <div className={className}>
      <label htmlFor={id} className="mb-[4px] block text-[13px] text-(--text-secondary)">
        {label}
      </label>
      {children(id)}
    </div>
  );
}

export function KeyCap({ children }: { children: ReactNode }) {
  return (
    <kbd
      className={
        "rounded-[8px] border-[0.5px] border-b-[2.5px] border-(--sep-strong) bg-(--bg-control) px-[11px] py-[3px] " +
        "font-mono text-[13px] leading-[1.25] text-(--text-tertiary)"
      }
    >
      {children}
    </kbd>
  );
}

export function NoticeBox({ action, children }: { action?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-[16px] rounded-[16px] bg-(--bg-group) px-[16px] py-[12px] text-[13px] text-(--text-primary)">
      <div className="min-w-0 break-words">{children}</div>
      {action !== undefined && <div className="shrink-0">{action}</div>}
    </div>
  );
}

export function Spinner() {
  return (
    <div
      data-testid="spinner"
      aria-hidden="true"
      className="anim-spin size-[14px] shrink-0 rounded-full border-[1.5px] border-(--sep-strong) border-t-transparent"
    />
  );
}

/** An introduction or note of free text above or inside a group. */
export function Intro({ className = "", children }: { className?: string; children: ReactNode }) {
  return <p className={"text-[13px] text-(--text-secondary) " + className}>{children}</p>;
}

/** A small text button inside a line (history). */
export function TextButton({
  tone,
  onClick,
  children,
}: {
  tone: "secondary" | "accent";
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      onClick={onFirstClick(onClick)}
      className={
        "text-[12px] transition-colors duration-150 hover:underline " +
        (tone === "accent" ? "text-(--accent) " : "text-(--text-secondary) hover:text-(--recording) ") +
        FOCUS_RING
      }
    >
      {children}
    </button>
  );
}

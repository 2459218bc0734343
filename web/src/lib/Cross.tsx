/** The close cross of the overlays and the settings banner. */
export function Cross({
  className,
  width,
  stroke = "var(--text-secondary)",
}: {
  className: string;
  width: number;
  stroke?: string;
}) {
  return (
    <svg viewBox="0 0 16 16" className={className} fill="none" aria-hidden="true">
      <path d="M3.5 3.5l9 9M12.5 3.5l-9 9" stroke={stroke} strokeWidth={width} strokeLinecap="round" />
    </svg>
  );
}

/** The close cross of the overlays. */
export function Cross({ className, width }: { className: string; width: number }) {
  return (
    <svg viewBox="0 0 16 16" className={className} fill="none" aria-hidden="true">
      <path d="M3.5 3.5l9 9M12.5 3.5l-9 9" stroke="var(--text-secondary)" strokeWidth={width} strokeLinecap="round" />
    </svg>
  );
}

// Line drawings on a 16-unit grid, 1.5-unit round strokes in the current colour.
import type { ReactNode } from "react";

function Glyph({ size, children }: { size: number; children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 16 16"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

type Icon = (props: { size: number }) => ReactNode;

export const SlidersIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M2 4h12M2 8h12M2 12h12" />
    <circle cx="10.5" cy="4" r="1.75" fill="currentColor" />
    <circle cx="5" cy="8" r="1.75" fill="currentColor" />
    <circle cx="9" cy="12" r="1.75" fill="currentColor" />
  </Glyph>
);

export const MicrophoneIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <rect x="5.75" y="1.5" width="4.5" height="8" rx="2.25" />
    <path d="M3.25 7.5a4.75 4.75 0 0 0 9.5 0M8 12.25v2.25M5.5 14.5h5" />
  </Glyph>
);

export const StarIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M8 1.75l1.84 3.93 4.29.52-3.16 2.95.82 4.25L8 11.3l-3.79 2.1.82-4.25L1.87 6.2l4.29-.52z" />
  </Glyph>
);

export const BookIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <rect x="3" y="1.75" width="10" height="12.5" rx="1.5" />
    <path d="M5.5 1.75v12.5M8 5.25h2.75" />
  </Glyph>
);

export const BracesIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M5.5 2.25c-1.25 0-1.75.6-1.75 1.75v1.75c0 1.1-.5 2.25-1.5 2.25 1 0 1.5 1.15 1.5 2.25V12c0 1.15.5 1.75 1.75 1.75" />
    <path d="M10.5 2.25c1.25 0 1.75.6 1.75 1.75v1.75c0 1.1.5 2.25 1.5 2.25-1 0-1.5 1.15-1.5 2.25V12c0 1.15-.5 1.75-1.75 1.75" />
  </Glyph>
);

export const AudioFileIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M9.5 1.75h-5a1.25 1.25 0 0 0-1.25 1.25v10a1.25 1.25 0 0 0 1.25 1.25h7a1.25 1.25 0 0 0 1.25-1.25V4.5z" />
    <path d="M9.5 1.75V4.5h2.75M6 9v2M8 7.75v4.5M10 9v2" />
  </Glyph>
);

export const SparklesIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M6.5 2c.45 3.1 1.4 4.05 4.5 4.5-3.1.45-4.05 1.4-4.5 4.5C6.05 7.9 5.1 6.95 2 6.5 5.1 6.05 6.05 5.1 6.5 2z" />
    <path d="M11.75 9.75c.22 1.45.8 2.03 2.25 2.25-1.45.22-2.03.8-2.25 2.25-.22-1.45-.8-2.03-2.25-2.25 1.45-.22 2.03-.8 2.25-2.25z" />
  </Glyph>
);

export const BellIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M4.25 11.25V7.25a3.75 3.75 0 0 1 7.5 0v4l1.25 1.25H3z" />
    <path d="M6.6 14.25a1.5 1.5 0 0 0 2.8 0" />
  </Glyph>
);

export const ShieldIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M8 1.75l5 1.9v3.85c0 3.1-2.05 5.55-5 6.75-2.95-1.2-5-3.65-5-6.75V3.65z" />
  </Glyph>
);

export const BarsIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <rect x="2" y="9" width="3" height="5" rx="0.75" fill="currentColor" />
    <rect x="6.5" y="5.75" width="3" height="8.25" rx="0.75" fill="currentColor" />
    <rect x="11" y="2" width="3" height="12" rx="0.75" fill="currentColor" />
  </Glyph>
);

export const ClockIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <circle cx="8" cy="8" r="6.25" />
    <path d="M8 4.5V8l2.5 1.75" />
  </Glyph>
);

export const KeyIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <circle cx="5.25" cy="10.75" r="3" />
    <path d="M7.4 8.6L13.5 2.5M11.25 4.75l1.75 1.75M9.5 6.5l1.5 1.5" />
  </Glyph>
);

export const PowerIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M8 1.75v5.5M4.6 4.1a5.25 5.25 0 1 0 6.8 0" />
  </Glyph>
);

export const DownloadIcon: Icon = ({ size }) => (
  <Glyph size={size}>
    <path d="M8 2v8.5M4.5 7L8 10.5 11.5 7M3 13.75h10" />
  </Glyph>
);

export function WarningTriangle() {
  return (
    <svg viewBox="0 0 17 17" width="17" height="17" aria-hidden="true" className="shrink-0">
      <path d="M7.2 2.2a1.5 1.5 0 0 1 2.6 0l6.1 10.8a1.5 1.5 0 0 1-1.3 2.25H2.4a1.5 1.5 0 0 1-1.3-2.25z" fill="#ffb800" />
      <path d="M8.5 6v4" stroke="#7a4b00" strokeWidth="1.6" strokeLinecap="round" />
      <circle cx="8.5" cy="12.6" r="0.95" fill="#7a4b00" />
    </svg>
  );
}

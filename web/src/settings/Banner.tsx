import type { ReactNode } from "react";
import { WarningTriangle } from "./icons";
import { FOCUS_RING } from "./widgets";

/** The frame of the settings window's banners: the warning triangle, then the text and its buttons. */
export function BannerFrame({ children }: { children: ReactNode }) {
  return (
    <div
      className={
        "flex items-center gap-[10px] rounded-[12px] border-[0.5px] border-[#e3c98a] bg-[#fff4d6] px-[12px] py-[10px] " +
        "dark:border-[#5c4a1e] dark:bg-[#332b13]"
      }
    >
      <WarningTriangle />
      {children}
    </div>
  );
}

export function BannerText({ children }: { children: ReactNode }) {
  return <p className="min-w-0 flex-1 text-[12.5px] leading-[1.375] text-[#5c4200] dark:text-[#e8c266]">{children}</p>;
}

export function BannerButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={
        "shrink-0 rounded-full bg-[#1d1d1f] px-[12px] py-[6px] text-[12px] font-medium whitespace-nowrap text-white " +
        "transition-opacity duration-150 hover:opacity-90 dark:bg-white dark:text-[#1d1d1f] " +
        FOCUS_RING
      }
    >
      {children}
    </button>
  );
}

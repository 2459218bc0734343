import type { ReactNode } from "react";
import {
  AudioFileIcon,
  BarsIcon,
  BellIcon,
  BookIcon,
  BracesIcon,
  ClockIcon,
  MicrophoneIcon,
  ShieldIcon,
  SlidersIcon,
  SparklesIcon,
  StarIcon,
} from "./icons";

export type TabId =
  | "general"
  | "dictation"
  | "modes"
  | "vocab"
  | "snippets"
  | "files"
  | "ai"
  | "reminders"
  | "privacy"
  | "usage"
  | "history";

export interface TabInfo {
  id: TabId;
  label: string;
  color: string;
  icon: (props: { size: number }) => ReactNode;
}

/** The tabs in the order of the sidebar. */
export const TABS: TabInfo[] = [
  { id: "general", label: "Generelt", color: "#8e8e93", icon: SlidersIcon },
  { id: "dictation", label: "Diktering", color: "#ff453a", icon: MicrophoneIcon },
  { id: "modes", label: "Tilstande", color: "#ff9f0a", icon: StarIcon },
  { id: "vocab", label: "Ordbog", color: "#5e5ce6", icon: BookIcon },
  { id: "snippets", label: "Snippets", color: "#30b0c7", icon: BracesIcon },
  { id: "files", label: "Filtransskription", color: "#007aff", icon: AudioFileIcon },
  { id: "ai", label: "Vokari AI", color: "#bf5af2", icon: SparklesIcon },
  { id: "reminders", label: "Reminders", color: "#ff375f", icon: BellIcon },
  { id: "privacy", label: "Privatliv & model", color: "#34c759", icon: ShieldIcon },
  { id: "usage", label: "Forbrug", color: "#0a84ff", icon: BarsIcon },
  { id: "history", label: "Historik", color: "#8e8e93", icon: ClockIcon },
];
